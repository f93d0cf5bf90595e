"""The model report of bidgp-fit (report.html) as a browser shows it: rendered by headless
Chromium, its text read back from the DOM and its screenshot looked at."""
import json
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

from bidgptools import htmlreport  # noqa: E402

CHROMIUM = shutil.which("chromium")


def chromium(page, *what, window="1280,2400"):
    """Runs headless Chromium on the file `page` with the options `what` (--dump-dom,
    --screenshot=PATH) in a fresh profile, kept off the network; returns its output."""
    with tempfile.TemporaryDirectory() as profile:
        cmd = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--user-data-dir=" + profile, "--window-size=" + window]
        if os.geteuid() == 0:
            cmd.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
        r = subprocess.run(cmd + list(what) + ["file://" + os.path.abspath(page)],
                           capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise AssertionError("chromium failed: %s" % r.stderr[-2000:])
    return r.stdout


class ShowTextTest(unittest.TestCase):
    def test_agents_and_their_features_are_read_from_bidgp_shows_text(self):
        text = ("solution: 2 agents, 3 features, trained for epochs 0 to 9\n"
                "(instructions marked - never reach register 0)\n\n"
                "agent 7 action 3 (Bpv Close) size 2 effective 1 features 2 (x1 "
                "[petal width (cm)])\n"
                "      0  r0 = r0 + x1\n"
                "  -   1  r2 = cos([petal width (cm)])\n\n"
                "agent 8 action 0 size 1 effective 0 features 0\n"
                "  -   0  r2 = cos(r1)\n")
        head, agents = htmlreport.split_show(text)
        self.assertEqual(head[0], "solution: 2 agents, 3 features, trained for epochs 0 to 9")
        self.assertEqual([(a["id"], a["action"], a["class"], a["size"], a["effective"],
                           a["features"]) for a in agents],
                         [(7, 3, "Bpv Close", 2, 1, ["x1", "[petal width (cm)]"]),
                          (8, 0, None, 1, 0, [])])
        self.assertEqual([eff for eff, _ in agents[0]["program"]], [True, False])


@unittest.skipUnless(os.path.exists(BIN), "bidgp is not built")
class ReportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if CHROMIUM is None:
            raise unittest.SkipTest("chromium is not installed (scripts/setup.sh installs it)")
        cls.dir = tempfile.TemporaryDirectory()
        cls.model = os.path.join(cls.dir.name, "model")
        env = dict(os.environ, BIDGP_BIN_DIR=os.path.dirname(BIN))
        iris = os.path.join(ROOT, "examples", "iris")
        r = subprocess.run([sys.executable, os.path.join(TOOLS, "bidgp-fit"),
                            os.path.join(iris, "iris-train.csv"), "--test",
                            os.path.join(iris, "iris-test.csv"), "-o", cls.model, "--seeds", "2",
                            "-j", "2", "--set", "numEpochs=30", "--quiet"],
                           capture_output=True, text=True, env=env)
        assert r.returncode == 0, r.stderr
        cls.page = os.path.join(cls.model, "report.html")
        with open(os.path.join(cls.model, "summary.json")) as f:
            cls.summary = json.load(f)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_the_page_needs_nothing_outside_it(self):
        with open(self.page, encoding="utf-8") as f:
            source = f.read()
        for word in ("http:", "https:", "<script", "src=", "<link", "url("):
            self.assertNotIn(word, source)

    def test_the_text_a_browser_shows(self):
        dom = chromium(self.page, "--dump-dom")
        for text in ("Summary", "Detection per class", "Confusion matrices",
                     "training set (iris-train.csv)", "test set (iris-test.csv)",
                     "The agents and their programs", "Training curves of the seeds",
                     "setosa", "versicolor", "virginica", self.summary["chosen"]):
            self.assertIn(text, dom)
        for key in ("train", "test"):
            r = self.summary[key]
            self.assertIn("hit fraction %.3f (%d hits)" % (r["fraction"], r["hits"]), dom)
            # Every cell of the confusion matrix, row by row.
            for row in r["confusion"]:
                self.assertRegex(dom, "".join(r"<td[^>]*>%d</td>" % n for n in row))
        # The programs with the training file's feature names, and the classes they read.
        self.assertRegex(dom, r"agent \d+: class (setosa|versicolor|virginica); \d+ of \d+ "
                              r"instructions effective; features: [a-z_, ]*(petal|sepal)_")
        self.assertRegex(dom, r"r\d = [^\n<]*(petal|sepal)_(length|width)")
        self.assertNotIn("x[", dom)
        # One chart per seed.
        self.assertEqual(dom.count("<svg"), len(self.summary["seeds"]))
        self.assertIn("seed 1: training hit fraction", dom)

    def test_the_screenshot_shows_the_page(self):
        import matplotlib.image as mpimg
        import numpy as np
        shot = os.path.join(self.dir.name, "shot.png")
        chromium(self.page, "--screenshot=" + shot)
        pixels = mpimg.imread(shot)[:, :, :3]
        self.assertEqual(pixels.shape[:2], (2400, 1280))
        ink = np.any(pixels < 0.9, axis=2)  # anything darker than near white
        self.assertGreater(ink.mean(), 0.02)  # text, tables and programs
        # The confusion matrices' shaded cells: the blue of a well-detected class.
        blue = (pixels[:, :, 2] > 0.55) & (pixels[:, :, 0] < 0.35)
        self.assertGreater(blue.sum(), 500)
        # Ink from the top of the page to its bottom: the page is not cut short.
        rows = np.nonzero(ink.any(axis=1))[0]
        self.assertLess(rows[0], 100)
        self.assertGreater(rows[-1], 2000)


if __name__ == "__main__":
    unittest.main()
