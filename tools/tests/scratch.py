"""What the tool tests share: a scratch folder per test and the check of a one-line error."""
import os
import tempfile
import unittest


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
