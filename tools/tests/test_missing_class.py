"""Data lacking some of the classifier's classes is measured on the classes it has by
bidgp-predict, bidgp-prune and bidgp-fit; the trainer, whose test phase stops at such a set,
has written its classifier before."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
ROOT = os.path.dirname(TOOLS)
BIN = os.environ.get("BIDGP_BIN", os.path.join(ROOT, "build", "bidgp"))
BINDIR = os.path.dirname(BIN)
IRIS = os.path.join(ROOT, "examples", "iris")


def run(*cmd, cwd=None):
    return subprocess.run(list(cmd), capture_output=True, text=True, cwd=cwd,
                          env=dict(os.environ, BIDGP_BIN_DIR=BINDIR))


@unittest.skipUnless(os.path.exists(BIN), "bidgp is not built")
class MissingClassTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory()
        d = cls.d = cls._tmp.name
        shutil.copy(os.path.join(IRIS, "train.txt"), d)
        with open(os.path.join(IRIS, "test.txt")) as f:
            lines = f.read().splitlines(True)
        cls.subsets = {}
        for name, keep in (("no2", {"0", "1"}), ("only1", {"1"}), ("all", {"0", "1", "2"})):
            rows = [l for l in lines if l.split()[-1] in keep]
            with open(os.path.join(d, name + ".txt"), "w") as f:
                f.writelines(rows)
            cls.subsets[name] = rows
        with open(os.path.join(IRIS, "params.txt")) as f:
            base = f.read().replace("long numEpochs 1000", "long numEpochs 30")
        cls.base = base

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def params(self, subset):
        text = "".join(
            "long testNumPatterns %d\n" % len(self.subsets[subset]) if l.startswith(
                "long testNumPatterns") else "string testDataFile %s.txt\n" % subset
            if l.startswith("string testDataFile") else l + "\n"
            for l in self.base.splitlines())
        path = os.path.join(self.d, "p-%s.txt" % subset)
        with open(path, "w") as f:
            f.write(text + "string solutionFile s-%s.txt\n" % subset)
        return path

    def test_the_tools_measure_the_classes_the_data_has(self):
        for subset in ("no2", "only1", "all"):
            with self.subTest(subset):
                rows = self.subsets[subset]
                n = str(len(rows))
                truth = [int(l.split()[-1]) for l in rows]
                r = run(BIN, self.params(subset), cwd=self.d)
                solution = os.path.join(self.d, "s-%s.txt" % subset)
                self.assertTrue(os.path.exists(solution))  # written before the test phase
                if subset != "all":
                    self.assertNotEqual(r.returncode, 0)
                    self.assertRegex(r.stderr, "function getCategoryIndex line [0-9]+: bad category")
                    self.assertRegex(r.stdout.splitlines()[-1], "^RUSAGE ")
                    r = run(os.path.join(BINDIR, "bidgp-predict"), solution, subset + ".txt",
                            n, cwd=self.d)
                stats = [l for l in r.stdout.splitlines() if l.startswith("STATS main")]
                self.assertIn(" CATS 0 1 2 CONF ", stats[-1])
                # bidgp-predict: its per-pattern lines and its report agree on the hits.
                p = run(os.path.join(BINDIR, "bidgp-predict"), solution, subset + ".txt", n,
                        cwd=self.d)
                self.assertEqual(p.returncode, 0, p.stderr)
                out = p.stdout.splitlines()
                won = [int(l.split()[1]) for l in out[:len(rows)]]
                hits = sum(w == t for w, t in zip(won, truth))
                self.assertRegex(out[len(rows)], r"^STATS main \S+ E30 30 H %d " % hits)
                self.assertEqual(out[len(rows)], stats[-1])  # as the trainer's test report
                # bidgp-prune: the balanced mean and the detection over the classes present.
                q = run(os.path.join(BINDIR, "bidgp-prune"), solution, subset + ".txt", n, "-o",
                        "pr-%s.txt" % subset, "--objective", "balanced", cwd=self.d)
                self.assertEqual(q.returncode, 0, q.stderr)
                before = q.stdout.splitlines()[0]
                present = sorted(set(truth))
                shown = before.split(" detection ")[1].split(" agents ")[0].split()
                self.assertEqual([int(x.split(":")[0]) for x in shown], present)
                rates = [float(x.split(":")[1]) for x in shown]
                balanced = float(before.split(" balanced ")[1].split()[0])
                self.assertAlmostEqual(balanced, sum(rates) / len(rates), places=2)
                self.assertNotIn("nan", q.stdout)

    def test_bidgp_fit_with_a_test_set_lacking_a_class(self):
        train = os.path.join(IRIS, "train.txt")
        r = run(sys.executable, os.path.join(TOOLS, "bidgp-fit"), train, "--num-features", "4",
                "--test", os.path.join(self.d, "no2.txt"), "-o", os.path.join(self.d, "m"),
                "--seeds", "2", "--set", "numEpochs=5", "--no-search", "--quiet")
        self.assertEqual(r.returncode, 0, r.stderr)
        test = [l for l in r.stdout.splitlines() if l.startswith("test:")][0]
        self.assertRegex(test, r"detection 0:\d\.\d\d 1:\d\.\d\d$")


if __name__ == "__main__":
    unittest.main()
