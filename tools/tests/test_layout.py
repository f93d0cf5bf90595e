"""The tools' package keeps the fit to itself: no module of bidgptools outside bidgptools/fit
imports the fit (only bidgp-fit and the estimator do), and the fit's package imports nothing
of its own, so the estimator's `bidgptools.fit.rule` and `.strategy` load without the
pipeline, the report or matplotlib."""
import ast
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
PACKAGE = os.path.join(TOOLS, "bidgptools")


def fit_imports(path):
    """The lines of `path` (a module directly in bidgptools) that import the fit."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    found = []
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom):
            if node.level == 0:
                names = [node.module or ""]
            elif node.module:  # from .fit import x, from .fit.rule import x
                names = ["bidgptools." + node.module]
            else:  # from . import fit
                names = ["bidgptools." + a.name for a in node.names]
        elif isinstance(node, ast.Import):
            names = [a.name for a in node.names]
        else:
            continue
        if any(n == "bidgptools.fit" or n.startswith("bidgptools.fit.") for n in names):
            found.append(node.lineno)
    return found


class FitLayoutTest(unittest.TestCase):
    def test_no_module_outside_the_fit_imports_it(self):
        modules = sorted(n for n in os.listdir(PACKAGE) if n.endswith(".py"))
        self.assertIn("data.py", modules)
        bad = {n: fit_imports(os.path.join(PACKAGE, n)) for n in modules}
        self.assertEqual({n: lines for n, lines in bad.items() if lines}, {})

    def test_the_rule_and_the_strategy_load_alone(self):
        code = ("import sys, bidgptools.fit.rule, bidgptools.fit.strategy; "
                "print(' '.join(sorted(m for m in sys.modules if m.startswith("
                "('bidgptools.fit.pipeline', 'bidgptools.htmlreport', 'matplotlib')))))")
        r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                           env=dict(os.environ, PYTHONPATH=TOOLS), check=True)
        self.assertEqual(r.stdout.strip(), "")


if __name__ == "__main__":
    unittest.main()
