"""The facts the tools share with the library against their one source: the table of the
trainer's parameters (bidgptools.params) and what is made from it (bidgp-check's C++ table,
the parameter files the fit writes, the fit's --set bounds), and the longest line either side
reads, and the trainer's guide's quoted fatal line against the one the trainer prints."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
ROOT = os.path.dirname(TOOLS)
sys.path.insert(0, TOOLS)

from bidgptools import bounds, lines, params  # noqa: E402
from bidgptools.fit import rule  # noqa: E402

CHECK = os.path.abspath(os.path.join(os.environ.get("BIDGP_BIN_DIR", os.path.join(ROOT, "build")),
                                     "bidgp-check"))


class TableTest(unittest.TestCase):
    def test_cpp_table_is_made_from_it(self):
        with open(os.path.join(ROOT, "src", "files", "paramtable.h"), encoding="ascii") as f:
            self.assertEqual(f.read(), params.cpp_table(),
                             "src/files/paramtable.h is not the table's: run "
                             "python3 tools/bidgptools/params.py > src/files/paramtable.h")

    def test_the_trainers_guide_lists_the_tables_keys(self):
        """docs/trainer.md's table of the parameter file: every key every run needs, with its
        type, and no other."""
        with open(os.path.join(ROOT, "docs", "trainer.md"), encoding="utf-8") as f:
            rows = re.findall(r"^\| (\w+) \| (long|double|string) \| ", f.read(), re.M)
        self.assertEqual(sorted(rows), sorted((p.key, p.kind) for p in params.PARAMS
                                              if p.needed))

    def test_fit_sets_its_keys_within_the_trainers_bounds(self):
        for key in params.FIT_LONGS:
            low = params.BY_KEY[key].low
            with self.subTest(key):
                self.assertEqual(bounds.parse_set(["%s=%d" % (key, max(low, 4))]),
                                 {key: max(low, 4)})
                with self.assertRaisesRegex(ValueError, "must be at least %d" % low):
                    bounds.parse_set(["%s=%d" % (key, low - 1)])

    @unittest.skipUnless(os.access(CHECK, os.X_OK), "needs bidgp-check (BIDGP_BIN_DIR)")
    def test_fit_parameter_file_passes_the_check_and_each_bound_is_the_tables(self):
        """The fit's parameter file holds every key the trainer needs; each key just outside
        the table's bounds is refused by bidgp-check, and at its bound accepted."""
        # Programs from 1 instruction, so that either size may stand at its own bound.
        p = dict(rule.choose_parameters(99, 4, {0: 33, 1: 33, 2: 33}), minIndSize=1)
        with tempfile.TemporaryDirectory() as d:
            for name in ("train.txt", "test.txt"):
                shutil.copy(os.path.join(ROOT, "examples", "iris", name), d)
            text = rule.param_text(p, 1, "train.txt", 99, "test.txt", 51, 4, "m.solution")
            path = os.path.join(d, "params.txt")

            def check(replace=None):
                lines = text.splitlines()
                if replace:
                    key, value = replace
                    lines = [" ".join(ln.split()[:2] + [value]) if ln.split()[1] == key else ln
                             for ln in lines]
                with open(path, "w", encoding="ascii") as f:
                    f.write("\n".join(lines) + "\n")
                return subprocess.run([CHECK, "--params", path], capture_output=True,
                                      text=True, cwd=d)

            r = check()
            self.assertEqual(r.returncode, 0, r.stderr)
            for q in params.PARAMS:
                if q.kind == "string" or q.key in ("trainNumPatterns", "testNumPatterns",
                                                   "numFeatures", "numTests"):
                    continue  # the data files and the points have checks of their own
                fmt = "%d" if q.kind == "long" else "%r"
                for bound, step in ((q.low, -1), (q.high, 1)):
                    if bound is None:
                        continue
                    with self.subTest(q.key, bound=bound):
                        inside = check((q.key, fmt % bound))
                        self.assertEqual(inside.returncode, 0, inside.stderr)
                        out = check((q.key, fmt % (bound + step * (1 if q.kind == "long"
                                                                   else 0.01))))
                        self.assertNotEqual(out.returncode, 0)
                        self.assertIn(q.key, out.stderr)


class LineLimitTest(unittest.TestCase):
    @unittest.skipUnless(os.access(CHECK, os.X_OK), "needs bidgp-check (BIDGP_BIN_DIR)")
    def test_tools_and_pattern_check_refuse_the_same_line_alike(self):
        with tempfile.TemporaryDirectory() as d:
            for extra, refused in ((0, False), (1, True)):
                path = os.path.join(d, "p%d.txt" % extra)
                with open(path, "w", encoding="ascii") as f:
                    f.write("1" * (lines.MAX_LINE + extra) + "\n")
                with self.subTest(extra=extra):
                    r = subprocess.run([CHECK, path, "1"], capture_output=True, text=True)
                    self.assertEqual(lines.too_long(1) in r.stderr, refused, r.stderr)
                    with open(path, encoding="ascii") as f:
                        if refused:
                            with self.assertRaisesRegex(lines.LineTooLong, lines.too_long(1)):
                                list(lines.bounded(f, path))
                        else:
                            self.assertEqual(len(list(lines.bounded(f, path))), 1)


class QuotedFatalLineTest(unittest.TestCase):
    @unittest.skipUnless(os.access(os.environ.get("BIDGP_BIN", ""), os.X_OK), "needs BIDGP_BIN")
    def test_quoted_fatal_line_is_what_the_trainer_prints(self):
        """docs/trainer.md's example of a fatal line (a pattern that is not a number) comes out
        of the trainer word for word."""
        with open(os.path.join(ROOT, "docs", "trainer.md"), encoding="utf-8") as f:
            quoted = [ln.strip() for ln in f
                      if re.match(r"    error in file dataset\.cpp .*: bad pattern\.\.\. ", ln)]
        self.assertEqual(len(quoted), 1, quoted)
        p = rule.choose_parameters(99, 4, {0: 33, 1: 33, 2: 33})
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "bad.txt"), "w", encoding="ascii") as f:
                f.write("0.1 0.2 x 0.4 1\n" * 99)
            with open(os.path.join(d, "params.txt"), "w", encoding="ascii") as f:
                f.write(rule.param_text(p, 1, "bad.txt", 99, "bad.txt", 99, 4, "m.txt"))
            r = subprocess.run([os.environ["BIDGP_BIN"], "params.txt"], capture_output=True,
                               text=True, cwd=d)
        self.assertEqual(r.returncode, -6, r.stderr)  # aborted
        self.assertEqual(r.stderr.splitlines(), quoted)


if __name__ == "__main__":
    unittest.main()
