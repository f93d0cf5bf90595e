"""The summary `make run` ends with, on a real run of the iris example."""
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
sys.path.insert(0, TOOLS)

from bidgptools import data, runend, runlog  # noqa: E402


@unittest.skipUnless(os.path.exists(BIN), "bidgp is not built")
class RunEndTest(unittest.TestCase):
    def run_example(self, d, extra=""):
        example = os.path.join(d, "iris")
        shutil.copytree(os.path.join(ROOT, "examples", "iris"), example)
        with open(os.path.join(example, "params.txt")) as f:
            text = f.read().replace("long numEpochs 1000", "long numEpochs 20")
        with open(os.path.join(example, "params.txt"), "w") as f:
            f.write(text + extra)
        out = subprocess.run([BIN, "params.txt"], cwd=example, capture_output=True,
                             text=True, check=True).stdout
        logfile = os.path.join(d, "run.log")
        with open(logfile, "w") as f:
            f.write(out)
        return example, logfile, runlog.read(logfile)

    def test_the_test_result_with_names_and_where_to_go(self):
        with tempfile.TemporaryDirectory() as d:
            example, logfile, log = self.run_example(d)
            test = [r for r in log.reports if r["parts"] is not None][-1]
            rates = runlog.detection_rates(test)
            classes = data.read_classes(os.path.join(example, "classes.txt"))
            lines = runend.summary(log, logfile, example, classes)
            self.assertEqual(lines[2], "  test set test.txt: hit fraction %.3f (%d of 51); "
                             "detection setosa %.2f, versicolor %.2f, virginica %.2f" % (
                                 test["fraction"], test["hits"], rates[0], rates[1], rates[2]))
            self.assertIn('add "string solutionFile model.txt" to %s' %
                          os.path.join(example, "params.txt"), lines[3])
            self.assertEqual(lines[4], "  picture of the run: tools/bidgp-plot %s -o %s "
                             "--classes %s" % (logfile, os.path.join(d, "run.png"),
                                               os.path.join(example, "classes.txt")))
            self.assertTrue(lines[5].startswith("  next: tools/bidgp-fit %s --test %s -o model"
                                                % (os.path.join(example, "iris-train.csv"),
                                                   os.path.join(example, "iris-test.csv"))))
            # Without class names: the labels.
            self.assertIn("detection 0 ", runend.summary(log, logfile, example)[2])

    def test_a_kept_classifier_is_named(self):
        with tempfile.TemporaryDirectory() as d:
            example, logfile, log = self.run_example(d, "string solutionFile kept.txt\n")
            lines = runend.summary(log, logfile, example)
            self.assertEqual(lines[3], "  classifier: " + os.path.join(example, "kept.txt"))
            self.assertTrue(os.path.exists(os.path.join(example, "kept.txt")))


if __name__ == "__main__":
    unittest.main()
