"""What the tool tests share: a scratch folder per test, the check of a one-line error and a
tool script loaded as a module."""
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
