"""What the tool tests share: a scratch folder per test, the check of a one-line error, a tool
script loaded as a module and a fit's binaries with a trainer slowed or failing on purpose."""
import importlib.machinery
import os
import shutil
import tempfile
import types
import unittest

IRIS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "examples", "iris")


def iris(d, epochs):
    """The iris example in d/iris with its last epoch set; returns its parameter file."""
    target = os.path.join(d, "iris")
    os.makedirs(target)
    for name in ("train.txt", "test.txt"):
        shutil.copy(os.path.join(IRIS, name), target)
    with open(os.path.join(IRIS, "params.txt")) as f:
        text = f.read().replace("long numEpochs 1000", "long numEpochs %d" % epochs)
    with open(os.path.join(target, "params.txt"), "w") as f:
        f.write(text)
    return os.path.join(target, "params.txt")


def trainer_env(d, binary, slow="nothing", fail="nothing", seconds=2):
    """The environment of a fit whose binaries are the build's (`binary` is its bidgp), with
    the trainer slowed by `seconds` for the parameter files matching the shell pattern `slow`
    and failing at once (exit status 3, "error: planted") for those matching `fail`."""
    folder = os.path.join(d, "bin")
    os.makedirs(folder)
    build = os.path.dirname(binary)
    for name in ("bidgp-check", "bidgp-merge", "bidgp-predict", "bidgp-prune", "bidgp-show",
                 "python"):
        os.symlink(os.path.join(build, name), os.path.join(folder, name))
    with open(os.path.join(folder, "bidgp"), "w") as f:
        f.write('#!/bin/sh\ncase "$1" in %s) sleep %s ;; esac\n'
                'case "$1" in %s) echo "error: planted" >&2; exit 3 ;; esac\n'
                'exec %s "$@"\n' % (slow, seconds, fail, binary))
    os.chmod(os.path.join(folder, "bidgp"), 0o755)
    return dict(os.environ, BIDGP_BIN_DIR=folder)


def load_tool(path, name):
    """The tool script at `path` (a file without .py) loaded as the module `name`, its main
    not run."""
    loader = importlib.machinery.SourceFileLoader(name, path)
    module = types.ModuleType(name)
    module.__file__ = path
    loader.exec_module(module)
    return module


class Scratch(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, content):
        """Writes text (as UTF-8, line ends untouched) or bytes; returns the path."""
        if isinstance(content, bytes):
            with open(self.path(name), "wb") as f:
                f.write(content)
        else:
            with open(self.path(name), "w", encoding="utf-8", newline="") as f:
                f.write(content)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), encoding="utf-8") as f:
            return f.read()

    def assertOneLineError(self, r, status, text):
        """The command ended with `status` and one line on standard error holding `text`."""
        err = r.stderr.decode() if isinstance(r.stderr, bytes) else r.stderr
        self.assertEqual(r.returncode, status, err)
        self.assertNotIn("Traceback", err)
        self.assertEqual(len(err.strip().splitlines()), 1, err)
        self.assertIn(text, err)
