"""The command-line tools as console scripts of an installed package (`pip install .`).

Each tool is a script (tools/bidgp-fit, ...); an install ships them inside this package
(_tools/) and its console script `bidgp-fit` calls `commands.bidgp_fit()`, which runs the
script's main() as the script itself would. The script is compiled from its text, never cached
beside it, so an uninstall leaves no file behind.
"""
import os
import sys
import types
from typing import Callable

from . import cli

HERE = os.path.dirname(os.path.abspath(__file__))


def script_path(name: str) -> str:
    """The tool's script: inside the installed package, else in the checkout's tools/."""
    for folder in (os.path.join(HERE, "_tools"), os.path.dirname(HERE)):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            return path
    raise cli.UserError("no tool named %s" % name)


def load(name: str) -> types.ModuleType:
    path = script_path(name)
    module = types.ModuleType(name.replace("-", "_"))
    module.__file__ = path
    with open(path, encoding="utf-8") as f:
        code = compile(f.read(), path, "exec")
    sys.modules[module.__name__] = module
    exec(code, module.__dict__)
    return module


def runner(name: str) -> Callable[[], int]:
    def run() -> int:
        module = load(name)
        return cli.run(module.PROG, module.main)
    run.__name__ = name.replace("-", "_")
    return run


def __getattr__(attr: str) -> Callable[[], int]:
    # bidgp_fit -> the runner of bidgp-fit: one per script, none listed by hand.
    if attr.startswith("bidgp_"):
        return runner(attr.replace("_", "-"))
    raise AttributeError(attr)
