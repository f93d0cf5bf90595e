"""bidgp-scale on hostile input: every refusal is one line on standard error with the place
of the fault, exit status 1 (2 for usage errors), and leaves no output behind."""
import os
import random
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(os.path.dirname(HERE), "bidgp-scale")
sys.path.insert(0, os.path.dirname(HERE))

from bidgptools import scale  # noqa: E402

TRAIN = "0 10 5 1\n2 30 5 -4\n1 20 5 1\n"
RANGES = "bidgp-scale 1\ntarget 0.0 1.0\nfeatures 3\n0.0 2.0\n10.0 30.0\n5.0 5.0\n"


def run(args, cwd):
    return subprocess.run([TOOL] + args, cwd=cwd, capture_output=True, text=True)


class ScaleRefusalTest(unittest.TestCase):
    def check_refused(self, r, status, fragment, d, outputs):
        self.assertEqual(r.returncode, status, r.stderr)
        self.assertNotIn("Traceback", r.stderr)
        lines = r.stderr.splitlines()
        if status == 1:
            self.assertEqual(len(lines), 1, r.stderr)
        else:
            self.assertTrue(lines[0].startswith("usage:"), r.stderr)
        self.assertIn(fragment, lines[-1])
        self.assertEqual(r.stdout, "")
        for o in outputs:
            self.assertFalse(os.path.exists(os.path.join(d, o)), o)

    def test_fit_refuses(self):
        # (training file bytes, extra arguments, exit status, message fragment)
        cases = [
            (b"0 10 5 1\n1 nan 5 1\n", [], 1, "train.txt line 2, column 2: nan is not a finite"),
            (b"0 10 5 1\n1 -inf 5 1\n", [], 1, "line 2, column 2: -inf is not a finite"),
            (b"0 10 5 1\n1 2 Infinity 1\n", [], 1, "line 2, column 3: Infinity is not"),
            (b"0 10 5 1\n1 1e999 5 1\n", [], 1, "line 2, column 2: 1e999 is too large"),
            (b"0 1e308 5 1\n1 -1e308 5 1\n", [], 1, "column 2: the values range from"),
            (b"0 0 5 1\n1 1e308 5 1\n", ["--range", "0", "10"], 1,
             "line 2, column 2: 1e+308 is too far outside"),
            (b"0 10 5 1\n1 1_0 5 1\n", [], 1, "line 2, column 2: '1_0' is not a number"),
            (b"0 10 5 1\n1 2 3 x\n", [], 1, "line 2, column 4: the label 'x' is not an integer"),
            (b"0 10 5 1 1 2 3 4\n", [], 1, "line 1 has 8 values; expected 4"),
            (b"0 10 5 1\n1 20 5 1.5\n", [], 1, "the label '1.5' is not an integer"),
            (b"0 10 5 1\n1 20 5\n", [], 1,
             "line 2 has 3 values; expected 4: 3 features and a label"),
            (b"0 10 5\n1\n", [], 1, "line 1 has 3 values; expected 4"),  # as bidgp-check reads it
            (b"", [], 1, "train.txt holds no pattern"),
            (b"\x7fELF\x02\x01\x01\x00\x00\x00", [], 1, "not a pattern file (it holds binary"),
            (b"\xff\xfe0 1 2 3\n", [], 1, "not a pattern file (not text: byte 0"),
            (TRAIN.encode(), ["--range", "0", "nan"], 2, "both ends must be finite"),
            (TRAIN.encode(), ["--range", "-inf", "1"], 2, "both ends must be finite"),
            (TRAIN.encode(), ["--range", "1", "1"], 2, "LOW must be below HIGH"),
            (TRAIN.encode(), ["--range", "2", "1"], 2, "LOW must be below HIGH"),
            (TRAIN.encode(), ["--range", "-1e308", "1e308"], 2, "too wide"),
        ]
        for data, extra, status, fragment in cases:
            with self.subTest(data=data, extra=extra), tempfile.TemporaryDirectory() as d:
                with open(os.path.join(d, "train.txt"), "wb") as f:
                    f.write(data)
                r = run(["fit", "train.txt", "3", "-r", "ranges.txt", "-o", "s.txt"] + extra, d)
                self.check_refused(r, status, fragment, d, ["ranges.txt", "s.txt"])

    def test_outputs_that_are_inputs(self):
        cases = [
            (["fit", "train.txt", "3", "-r", "train.txt", "-o", "s.txt"], "it is the input"),
            (["fit", "train.txt", "3", "-r", "r.txt", "-o", "train.txt"], "it is the input"),
            (["fit", "train.txt", "3", "-r", "x.txt", "-o", "./x.txt"], "name the same file"),
            (["apply", "ranges.txt", "train.txt", "-o", "ranges.txt"], "it is the input"),
            (["apply", "ranges.txt", "train.txt", "-o", "train.txt"], "it is the input"),
            (["fit", "train.txt", "3", "-r", "r.txt", "-o", "nodir/s.txt"], "no such folder"),
            (["fit", "train.txt", "0", "-r", "r.txt", "-o", "s.txt"], "at least 1"),
            (["fit", "missing.txt", "3", "-r", "r.txt", "-o", "s.txt"], "No such file"),
        ]
        for args, fragment in cases:
            with self.subTest(args=args), tempfile.TemporaryDirectory() as d:
                for name, text in (("train.txt", TRAIN), ("ranges.txt", RANGES)):
                    with open(os.path.join(d, name), "w") as f:
                        f.write(text)
                r = run(args, d)
                self.assertIn(r.returncode, (1, 2), r.stderr)
                self.assertNotIn("Traceback", r.stderr)
                self.assertIn(fragment, r.stderr.splitlines()[-1])
                for name, text in (("train.txt", TRAIN), ("ranges.txt", RANGES)):
                    with open(os.path.join(d, name)) as f:
                        self.assertEqual(f.read(), text, "%s was changed" % name)
                self.assertFalse(os.path.exists(os.path.join(d, "s.txt")))
                self.assertFalse(os.path.exists(os.path.join(d, "x.txt")))

    def test_apply_refuses_tampered_ranges(self):
        def edit(old, new):
            return RANGES.replace(old, new, 1)
        cases = [
            (edit("10.0 30.0", "30.0 10.0"), "line 5: feature 2 has minimum 30.0 and maximum"),
            (edit("10.0 30.0", "10.0 nan"), "line 5, column 2: nan is not a finite"),
            (edit("0.0 2.0", "-1e308 1e308"), "line 4: feature 1 has minimum"),
            (edit("features 3", "features 4"), "4 feature(s) announced, 6 number(s) follow"),
            (edit("features 3", "features 0"), "not a positive integer"),
            (edit("features 3", "features x"), "the feature count 'x'"),
            (RANGES + "7\n", "3 feature(s) announced, 7 number(s) follow"),
            (edit("target 0.0 1.0", "target 1.0 0.0"), "LOW must be below HIGH"),
            (edit("target 0.0 1.0", "target 0.0 inf"), "line 2, column 3: inf is not"),
            (edit("bidgp-scale 1", "bidgp-scale 2"), "does not start with 'bidgp-scale 1'"),
            (edit("target", "tarjet"), "no 'target LOW HIGH'"),
            ("", "does not start with"),
            ("bidgp-scale 1\x00", "binary data"),
        ]
        for text, fragment in cases:
            with self.subTest(text=text), tempfile.TemporaryDirectory() as d:
                with open(os.path.join(d, "ranges.txt"), "w") as f:
                    f.write(text)
                with open(os.path.join(d, "test.txt"), "w") as f:
                    f.write(TRAIN)
                r = run(["apply", "ranges.txt", "test.txt", "-o", "s.txt"], d)
                self.check_refused(r, 1, fragment, d, ["s.txt"])

    def test_apply_refuses_bad_values(self):
        cases = [
            ("1 nan 5 1\n", "test.txt line 1, column 2: nan is not a finite"),
            ("1 20 5 1\n1 20 5 1 2 inf 5 1\n", "line 3, column 2: inf is not"),
            ("1 20 5 1\n1e308 20 5 1\n", None),  # 1e308 / 2 is finite: accepted
        ]
        for text, fragment in cases:
            with self.subTest(text=text), tempfile.TemporaryDirectory() as d:
                with open(os.path.join(d, "ranges.txt"), "w") as f:
                    f.write(RANGES.replace("target 0.0 1.0", "target 0.0 1.0"))
                with open(os.path.join(d, "test.txt"), "w") as f:
                    f.write(text.replace("1 20 5 1 2 inf", "1 20 5 1\n2 inf"))
                r = run(["apply", "ranges.txt", "test.txt", "-o", "s.txt"], d)
                if fragment is None:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertIn("1 value(s) outside", r.stdout)
                else:
                    self.check_refused(r, 1, fragment, d, ["s.txt"])
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "ranges.txt"), "w") as f:
                f.write(RANGES.replace("target 0.0 1.0", "target 0.0 10.0"))
            with open(os.path.join(d, "test.txt"), "w") as f:
                f.write("1 20 5 1\n1e308 20 5 1\n")
            r = run(["apply", "ranges.txt", "test.txt", "-o", "s.txt"], d)
            self.check_refused(r, 1, "test.txt line 2, column 1: 1e+308 is too far outside", d,
                               ["s.txt"])


class ScaleValuesTest(unittest.TestCase):
    def test_the_array_scaling_gives_each_value_of_the_plain_formula(self):
        # Every value low + (x - lo) * (high - low) / (hi - lo), a constant feature at low,
        # and the count of values outside the training range, over tables of several sizes.
        rng = random.Random(1)
        for n, d in [(1, 1), (40, 3), (700, 9)]:
            pats = [([rng.uniform(-1e3, 1e3) * rng.choice([1, 1e-5, 1e5]) for _ in range(d)],
                     "1") for _ in range(n)]
            lo = [rng.uniform(-10, 0) for _ in range(d)]
            hi = [v + rng.choice([0.0, rng.uniform(0, 10)]) for v in lo]
            for low, high in [(0.0, 1.0), (-1.0, 1.0), (-0.3, 2.7)]:
                rows, outside = scale.apply(pats, lo, hi, low, high)
                self.assertEqual([r for r, _ in rows], [
                    [low if b == a else low + (x - a) * (high - low) / (b - a)
                     for x, a, b in zip(f, lo, hi)] for f, _ in pats])
                self.assertEqual(outside, sum(x < a or x > b for f, _ in pats
                                              for x, a, b in zip(f, lo, hi)))


class ScaleFrameTest(unittest.TestCase):
    def test_help_version_order_and_pipes(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "train.txt"), "w") as f:
                f.write(TRAIN)
            for args in (["--help"], ["fit", "--help"], ["apply", "--help"]):
                r = run(args, d)
                self.assertEqual(r.returncode, 0)
                self.assertIn("usage:", r.stdout)
            r = run(["--version"], d)
            self.assertEqual((r.returncode, r.stdout), (0, "bidgp-scale bidgp tools 1.1\n"))
            # Options before, between and after the operands.
            r = run(["fit", "-o", "s.txt", "train.txt", "--range", "-1", "1", "3", "-r", "r.txt"],
                    d)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(d, "s.txt")) as f:
                self.assertEqual(f.read().splitlines()[2], "0 0 -1 1")
            # A reader that has gone: no traceback.
            p = subprocess.Popen([TOOL, "apply", "r.txt", "train.txt", "-o", "t.txt"], cwd=d,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            p.stdout.close()
            err = p.stderr.read().decode()
            p.stderr.close()
            p.wait()
            self.assertNotIn("Traceback", err)
            self.assertIn(p.returncode, (0, 1))


class ArrayFormsTest(unittest.TestCase):
    """The array forms the fit uses give what the pattern forms give, value for value and
    byte for byte: the ranges (a column's first 0 or -0 among equal extremes), the scaled
    values with their refusal, the rounding and the file's text."""

    def test_the_array_forms_equal_the_pattern_forms(self):
        import numpy as np
        rng = random.Random(5)
        cases = [[[0.0, -0.0], [-0.0, 0.0], [0.0, 0.0]],
                 [[-0.0, 1.0], [0.0, -1.0], [-0.0, 1.0]],
                 [[3.0, 2.5]]]
        cases.append([[rng.choice([0.0, -0.0, 1e-300, rng.uniform(-5, 5)]) for _ in range(4)]
                      for _ in range(200)])
        for rows in cases:
            pats = [(r, "1") for r in rows]
            X = np.array(rows, dtype=np.float64)
            lo, hi = scale.learn(pats, len(rows[0]))
            got = scale.learn_array(X)
            self.assertEqual([repr(v) for v in got[0] + got[1]], [repr(v) for v in lo + hi])
            Y, outside = scale.apply_array(X, lo, hi, 0.0, 1.0)
            scaled, out2 = scale.apply(pats, lo, hi, 0.0, 1.0)
            self.assertEqual((Y.tolist(), outside), ([f for f, _ in scaled], out2))
            self.assertEqual(scale.rounded(Y), [[float("%.10g" % v) for v in f]
                                                for f, _ in scaled])
            self.assertEqual(scale.patterns_text(scaled + [([], None), ([2.5], "7")]),
                             "".join(" ".join("%.10g" % v for v in f) + " 1\n"
                                     for f, _ in scaled) + "\n2.5 7\n")
        with self.assertRaisesRegex(scale.PatternFileError,
                                    r"^feature 2: 1e\+308 is too far outside"):
            scale.apply_array(np.array([[0.0, 1e308]]), [0.0, -1e308], [1.0, -1e308 + 1e292],
                              0.0, 1.0)


if __name__ == "__main__":
    unittest.main()
