"""The bid programs read in Python (programs.py) against bidgp-show's own text: plain, with
class and feature names (bracketed, hostile, of an input map's columns), with a readout."""
import csv
import json
import os
import random
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
ROOT = os.path.dirname(TOOLS)
BIN = os.environ.get("BIDGP_BIN", os.path.join(ROOT, "build", "bidgp"))
sys.path.insert(0, TOOLS)

from bidgptools import data, programs, solution  # noqa: E402
from bidgptools.fit import show  # noqa: E402


def names_of(model):
    with open(os.path.join(model, "columns.json")) as f:
        features = json.load(f)["features"]
    return {"classes": data.read_classes(os.path.join(model, "classes.txt")),
            "features": {k: n for k, n in enumerate(features, 1)}}


@unittest.skipUnless(os.path.exists(BIN), "bidgp is not built")
class ShowTextTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.environ.setdefault("BIDGP_BIN_DIR", os.path.dirname(BIN))
        cls.dir = tempfile.TemporaryDirectory()
        r = random.Random(3)
        cls.models = []
        # Names bidgp-show writes as they are, bracketed, or with brackets of their own; 70
        # columns, more than a program addresses, so the fit places some (an input map).
        for case, width, extra in (("named", 4, ["--no-search"]),
                                   ("placed", 70, ["--no-search", "--no-readout"])):
            header = ["plain_name", "with blank", "petal width [cm]", ") size 1 (x1"] + [
                "c.%d" % j for j in range(width - 4)]
            path = os.path.join(cls.dir.name, case + ".csv")
            with open(path, "w", newline="") as f:
                w = csv.writer(f)
                w.writerow(header + ["class"])
                for i in range(90):
                    c = i % 3
                    w.writerow(["%.3f" % (r.gauss(c * (j < 6), 0.5)) for j in range(width)] +
                               [["a b", "\u05d0\u05d1", "[c]"][c]])
            model = os.path.join(cls.dir.name, case)
            subprocess.run([sys.executable, os.path.join(TOOLS, "bidgp-fit"), path, "-o", model,
                            "--seeds", "2", "-j", "2", "--quiet", "--set", "numEpochs=10"] +
                           extra, check=True, capture_output=True)
            cls.models.append(model)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_the_text_is_bidgp_shows(self):
        kinds = set()
        for model in self.models:
            path = os.path.join(model, "model.txt")
            sol = solution.plain(solution.read(path))
            kinds.add((sol.inputs is not None, sol.readout is not None))
            plain = subprocess.run([data.find_binary("bidgp-show"), path], check=True,
                                   capture_output=True, text=True).stdout
            self.assertEqual(programs.solution_text(sol), plain)
            self.assertEqual(programs.solution_text(sol, names_of(model)),
                             show.model_text(model))
        self.assertEqual(kinds, {(False, True), (True, False)})

    def test_effective_lines_and_features_read(self):
        # r1 = r1 + x[2]; r0 = r0 * r1 (reads r1: kept); r3 = cos(x[5]) (never reaches r0);
        # r0 = exp(x[4]) overwrites r0, so the two lines before it are dead too.
        def ins(mode, op, dst, src):
            return mode | op << 1 | dst << 4 | src << 7
        prog = [ins(1, 0, 1, 2), ins(0, 2, 0, 1), ins(1, 5, 3, 5)]
        self.assertEqual(programs.effective(prog), [True, True, False])
        self.assertEqual(programs.features_read(prog, 4), [2])
        self.assertEqual(programs.instruction_text(prog[2], 4), "r3 = cos(x[1])")  # 5 mod 4
        prog.append(ins(1, 6, 0, 4))
        self.assertEqual(programs.effective(prog), [False, False, False, True])
        self.assertEqual(programs.features_read(prog, 6), [4])


if __name__ == "__main__":
    unittest.main()
