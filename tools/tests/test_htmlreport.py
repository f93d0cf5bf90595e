"""The model report of bidgp-fit (report.html) as a browser shows it: rendered by headless
Chromium, its text read back from the DOM and its screenshot looked at, at 3, 2 and 30 classes
and with names made to break a page."""
import csv
import html
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
ROOT = os.path.dirname(TOOLS)
BIN = os.environ.get("BIDGP_BIN", os.path.join(ROOT, "build", "bidgp"))
IRIS = os.path.join(ROOT, "examples", "iris")
sys.path.insert(0, TOOLS)

from bidgptools import htmlreport, solution  # noqa: E402

CHROMIUM = shutil.which("chromium")


def chromium(page, *what, window="1280,2400"):
    """Runs headless Chromium on the file `page` with the options `what` (--dump-dom,
    --screenshot=PATH, --print-to-pdf=PATH) in a fresh profile, kept off the network; returns
    its output."""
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


def screenshot(page, path, window="1280,2400"):
    import matplotlib.image as mpimg
    chromium(page, "--screenshot=" + path, window=window)
    return mpimg.imread(path)[:, :, :3]


def horizontal_scrollbar(pixels):
    """Whether the screenshot ends in a horizontal scroll bar: a long grey run (its thumb) in
    its bottom rows, which only a page wider than the window has."""
    import numpy as np
    bottom = pixels[-16:, :-20]
    grey = ((bottom[:, :, 0] > 0.35) & (bottom[:, :, 0] < 0.8) &
            (np.ptp(bottom, axis=2) < 0.03))
    for row in grey:
        run = best = 0
        for g in row:
            run = run + 1 if g else 0
            best = max(best, run)
        if best > 150:
            return True
    return False


def fit(csv_path, model, *args, test=None):
    env = dict(os.environ, BIDGP_BIN_DIR=os.path.dirname(BIN))
    cmd = [sys.executable, os.path.join(TOOLS, "bidgp-fit"), csv_path, "-o", model,
           "--seeds", "2", "-j", "2", "--quiet"] + list(args)
    if test:
        cmd += ["--test", test]
    r = subprocess.run(cmd, capture_output=True, text=True, env=env)
    assert r.returncode == 0, r.stderr
    with open(os.path.join(model, "summary.json")) as f:
        return json.load(f)


def rewrite(model, train, test=None, **extra):
    """The report made again after summary.json gained `extra` (a baseline, warnings)."""
    path = os.path.join(model, "summary.json")
    with open(path) as f:
        summary = json.load(f)
    summary.update(extra)
    with open(path, "w") as f:
        json.dump(summary, f)
    os.environ.setdefault("BIDGP_BIN_DIR", os.path.dirname(BIN))
    assert htmlreport.write(model, train, test) == "report.html"
    return summary


def text_of(dom):
    """The page's text, tags dropped and entities read."""
    return html.unescape(re.sub(r"<[^>]+>", "", dom))


class Reported(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if CHROMIUM is None:
            raise unittest.SkipTest("chromium is not installed (scripts/setup.sh installs it)")
        if not os.path.exists(BIN):
            raise unittest.SkipTest("bidgp is not built")
        cls.dir = tempfile.TemporaryDirectory()
        cls.model = os.path.join(cls.dir.name, "model")
        cls.make()
        cls.page = os.path.join(cls.model, "report.html")
        with open(os.path.join(cls.model, "summary.json")) as f:
            cls.summary = json.load(f)
        cls.dom = chromium(cls.page, "--dump-dom")
        cls.sol = solution.read(os.path.join(cls.model, "model.txt"))

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def matrices_shown(self):
        """Every cell of each confusion matrix, row by row."""
        for key in ("train", "test"):
            r = self.summary.get(key)
            if r:
                for row in r["confusion"]:
                    self.assertRegex(self.dom, "".join(r"<td[^>]*>%d</td>" % n for n in row))

    def importance_rows(self):
        """The importance table's (feature, drop) rows, in the page's order."""
        part = self.dom.split("Which features matter", 1)[1].split("Confusion matrices", 1)[0]
        return [(text_of(name), float(drop)) for name, drop in re.findall(
            r'<tr><td class="name">(.*?)</td><td class="barcell">.*?</td><td>(-?[0-9.]+)',
            part)]


class ReportTest(Reported):
    """Iris, 3 classes, a training and a test file."""

    @classmethod
    def make(cls):
        fit(os.path.join(IRIS, "iris-train.csv"), cls.model, "--set", "numEpochs=30",
            test=os.path.join(IRIS, "iris-test.csv"))

    def test_the_page_needs_nothing_outside_it(self):
        with open(self.page, encoding="utf-8") as f:
            source = f.read()
        for word in ("http:", "https:", "<script", "src=", "<link", "url("):
            self.assertNotIn(word, source)

    def test_the_text_a_browser_shows(self):
        dom = self.dom
        for text in ("Summary", "Detection per class", "Confusion matrices",
                     "training set (<bdi>iris-train.csv</bdi>)",
                     "test set (<bdi>iris-test.csv</bdi>)", "Which features matter",
                     "The agents and their programs", "Training curves of the seeds",
                     "setosa", "versicolor", "virginica", self.summary["chosen"]):
            self.assertIn(text, dom)
        for key in ("train", "test"):
            r = self.summary[key]
            self.assertIn("hit fraction %.3f (%d hits)" % (r["fraction"], r["hits"]), dom)
        self.matrices_shown()
        # The programs with the training file's feature names, and the classes they read.
        self.assertRegex(dom, r"agent \d+: class <bdi>(setosa|versicolor|virginica)</bdi>; \d+ "
                              r"of \d+ instructions effective; features: (<bdi>[a-z_]+</bdi>, )*"
                              r"<bdi>(petal|sepal)_")
        self.assertRegex(dom, r"r\d = [^\n<]*<bdi>(petal|sepal)_(length|width)</bdi>")
        self.assertNotIn("x[", dom)
        # One chart per seed, the curves under the summary (and a readout's size chart).
        self.assertEqual(dom.count("<svg"), len(self.summary["seeds"]) +
                         ("readout_path" in self.summary))
        self.assertIn("seed 1: training hit fraction", dom)
        self.assertLess(dom.index("Training curves"), dom.index("Detection per class"))

    def test_the_readouts_size_against_its_score(self):
        """A readout model's report draws the folds' score at each size of its path, the kept
        size marked, and says the rule."""
        self.assertEqual(self.summary["kind"], "readout")
        path = self.summary["readout_path"]
        self.assertEqual(len(path["agents"]), len(path["score"]))
        kept = path["agents"][path["chosen"]]
        self.assertEqual(kept, len(self.sol.agents))
        part = self.dom.split("The model's size", 1)[1].split("Confusion matrices", 1)[0]
        self.assertEqual(part.count("<circle"), len(path["agents"]))
        self.assertEqual(part.count('fill="#d62728"'), 1)
        text = text_of(part)
        self.assertIn("smallest set whose held-out log loss and score are both within one "
                      "standard error of the best", text)
        self.assertIn("(red: %d agents, score %.3f)" % (kept, path["score"][path["chosen"]]),
                      text)

    def test_what_the_model_is_in_plain_words(self):
        text = text_of(self.dom)
        kind = self.summary["kind"]
        self.assertIn("This is a %s model: %d agents" % (
            "readout" if kind == "readout" else "highest-bid", len(self.sol.agents)), text)
        self.assertIn("names the class with the highest score" if kind == "readout" else
                      "the agent with the highest bid names its class", text)
        # Every agent's whole program is listed, behind a <details> closed at first.
        self.assertRegex(self.dom, r"<details><summary>The full listing")
        listing = self.dom.split("<details>", 1)[1]
        self.assertEqual(len(re.findall(r"<div>agent \d+: class", listing)), len(self.sol.agents))

    def test_importance_the_same_however_its_rows_are_grouped(self):
        # The shuffled copies are predicted a few at a time: one row a call, a few calls and
        # one call give the same figures.
        from bidgptools import importance
        model, train = os.path.join(self.model, "model.txt"), os.path.join(self.model, "data",
                                                                              "train.txt")
        figures, chunk = [], importance.CHUNK_ROWS
        try:
            for rows in (1, 250, 10 ** 9):
                importance.CHUNK_ROWS = rows
                m = importance.measure(model, solution.plain(self.sol), train, 4, threads=2)
                m.pop("seconds")
                figures.append(m)
        finally:
            importance.CHUNK_ROWS = chunk
        self.assertEqual(figures[0], figures[1])
        self.assertEqual(figures[0], figures[2])
        self.assertGreater(figures[0]["repeats"] * len(figures[0]["columns"]), 2)

    def test_importance_is_sorted_and_names_the_features(self):
        rows = self.importance_rows()
        names = {"sepal_length", "sepal_width", "petal_length", "petal_width"}
        self.assertTrue(rows and {n for n, _ in rows} <= names)
        drops = [d for _, d in rows]
        self.assertEqual(drops, sorted(drops, reverse=True))
        # On iris the petals decide.
        self.assertIn(rows[0][0], ("petal_length", "petal_width"))
        self.assertGreater(rows[0][1], 0.05)

    def test_the_screenshot_shows_the_page(self):
        import numpy as np
        pixels = screenshot(self.page, os.path.join(self.dir.name, "shot.png"))
        self.assertEqual(pixels.shape[:2], (2400, 1280))
        ink = np.any(pixels < 0.9, axis=2)  # anything darker than near white
        self.assertGreater(ink.mean(), 0.02)  # text, tables and programs
        # The bars and the confusion matrices' shaded cells: the blue of a detected class.
        blue = (pixels[:, :, 2] > 0.55) & (pixels[:, :, 0] < 0.35)
        self.assertGreater(blue.sum(), 500)
        # Ink from the top of the page to its bottom: the page is not cut short.
        rows = np.nonzero(ink.any(axis=1))[0]
        self.assertLess(rows[0], 100)
        self.assertGreater(rows[-1], 2000)
        self.assertFalse(horizontal_scrollbar(pixels))


class TwoClassTest(Reported):
    """Two classes of iris by the highest bid, with the baseline and the data's warnings that
    summary.json may carry."""

    BASELINE = {"train": {"fraction": 0.5, "balanced": 0.5},
                "test": {"fraction": 0.99, "balanced": 0.5}}
    WARNINGS = [{"column": "row_id", "kind": "id", "text": "row_id looks like a row number: "
                 "leave it out with --features"}]

    @classmethod
    def make(cls):
        for name in ("train", "test"):
            with open(os.path.join(IRIS, "iris-%s.csv" % name)) as f:
                rows = [r for r in csv.reader(f)]
            with open(os.path.join(cls.dir.name, "two-%s.csv" % name), "w", newline="") as f:
                csv.writer(f).writerows([rows[0]] + [r for r in rows[1:] if r[-1] != "setosa"])
        train, test = (os.path.join(cls.dir.name, "two-%s.csv" % n) for n in ("train", "test"))
        fit(train, cls.model, "--set", "numEpochs=40", "--no-readout", test=test)
        rewrite(cls.model, train, test, baseline=cls.BASELINE, warnings=cls.WARNINGS)

    def test_baseline_warnings_and_what_next(self):
        text = text_of(self.dom)
        self.assertIn("This is a highest-bid model", text)
        self.assertIn("baseline balanced accuracy", text)
        # The test set's baseline hit fraction of 0.99 is not beaten: said so, in the table
        # and under what next.
        self.assertRegex(self.dom, r'<td class="name worse">does not beat the baseline</td>')
        self.assertIn("better than the baseline", text)
        self.assertIn("Warnings about the data", text)
        self.assertIn("row_id looks like a row number", text)
        nxt = text.split("What next", 1)[1].split("Training curves", 1)[0]
        self.assertIn("row_id", nxt)
        self.assertRegex(nxt, r"(still rise|have flattened)")
        self.matrices_shown()

    def test_without_baseline_or_warnings_the_page_says_nothing_of_them(self):
        page = htmlreport.page(self.model, {"train": "two-train.csv"}, measure=False)
        summary = dict(self.summary)
        summary.pop("baseline")
        summary.pop("warnings")
        with open(os.path.join(self.model, "summary.json"), "w") as f:
            json.dump(summary, f)
        try:
            bare = htmlreport.page(self.model, {"train": "two-train.csv"}, measure=False)
        finally:
            with open(os.path.join(self.model, "summary.json"), "w") as f:
                json.dump(self.summary, f)
        self.assertIn("baseline", page)
        self.assertNotIn("baseline", bare)
        self.assertNotIn("Warnings about the data", bare)

    def test_the_screenshot_shows_the_page(self):
        import numpy as np
        pixels = screenshot(self.page, os.path.join(self.dir.name, "shot.png"))
        self.assertGreater(np.any(pixels < 0.9, axis=2).mean(), 0.02)
        self.assertFalse(horizontal_scrollbar(pixels))


def many_classes(folder, k=30, features=6):
    """A CSV pair of k well-separated classes with names of several lengths."""
    r = random.Random(7)
    centres = [[r.uniform(0, 12) for _ in range(features)] for _ in range(k)]
    names = ["class %02d%s" % (c, " " + "x" * (c % 4 * 6) if c % 4 else "") for c in range(k)]
    paths = []
    for part, n in (("train", 16), ("test", 6)):
        path = os.path.join(folder, "many-%s.csv" % part)
        with open(path, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["f%d" % j for j in range(features)] + ["label"])
            for c in range(k):
                for _ in range(n):
                    w.writerow(["%.3f" % (v + r.gauss(0, 0.8)) for v in centres[c]] + [names[c]])
        paths.append(path)
    return paths, names


class ManyClassesTest(Reported):
    """30 classes: the matrices stay on the page, with every class named."""

    @classmethod
    def make(cls):
        (train, test), cls.names = many_classes(cls.dir.name)
        fit(train, cls.model, "--set", "numEpochs=10", "--no-search", test=test)

    def test_every_class_is_named_in_the_matrices(self):
        part = self.dom.split("Confusion matrices", 1)[1].split("The agents and", 1)[0]
        for name in self.names:
            # A column head and a row head in each of the two matrices.
            self.assertEqual(part.count(">%s</bdi>" % name), 4, name)
        self.matrices_shown()

    def test_the_matrices_fit_the_window(self):
        import numpy as np
        pixels = screenshot(self.page, os.path.join(self.dir.name, "shot.png"),
                            window="1280,5000")
        self.assertFalse(horizontal_scrollbar(pixels))
        blue = (pixels[:, :, 2] > 0.55) & (pixels[:, :, 0] < 0.35)
        self.assertGreater(blue.sum(), 5000)  # bars and the diagonals of two 30-class maps
        self.assertGreater(np.any(pixels < 0.9, axis=2).mean(), 0.02)


class HostileNamesTest(Reported):
    """Feature and class names that would add to the page's structure, turn its lines around or
    widen it: each stays one name, in its place."""

    FEATURES = ["petal width [cm]", ") size 1 effective 1 features 1 (", "abc\u202edef ghi",
                "L" * 3000]
    CLASSES = {"setosa": "<b>bold</b> & \"q\"", "versicolor": "\u202eversicolor turned",
               "virginica": "V" * 3000}

    @classmethod
    def make(cls):
        with open(os.path.join(IRIS, "iris-train.csv")) as f:
            rows = list(csv.reader(f))
        path = os.path.join(cls.dir.name, "hostile.csv")
        with open(path, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(cls.FEATURES + ["species"])
            w.writerows(r[:4] + [cls.CLASSES[r[4]]] for r in rows[1:])
        fit(path, cls.model, "--set", "numEpochs=20", "--no-search")

    def test_names_are_text_in_their_place(self):
        dom = self.dom
        self.assertNotIn("<b>bold</b>", dom)
        self.assertIn("&lt;b&gt;bold&lt;/b&gt; &amp; \"q\"", dom)
        # Exactly the four features in the importance table (or said not to be read): no
        # fake feature "]" or "(cm" cut out of a name.
        shown = {n for n, _ in self.importance_rows()}
        self.assertTrue(shown)
        self.assertLessEqual(shown, {self.FEATURES[0], self.FEATURES[1], self.FEATURES[2],
                                     "L" * 60 + "\u2026 (3000 characters)"})
        # One heading per agent, whatever a name holds.
        listing = dom.split("<details>", 1)[1]
        self.assertEqual(len(re.findall(r"<div>agent \d+: class <bdi", listing)),
                         len(self.sol.agents))
        # Every right-to-left override sits inside its own <bdi>.
        for m in re.finditer("\u202e", dom):
            before, after = dom[:m.start()], dom[m.end():]
            self.assertGreater(before.rfind("<bdi"), before.rfind("</bdi>"))
            self.assertEqual(after.find("</bdi>"), after.find("<"))
        # A 3000-character name stands whole only in the full listing's table of names.
        self.assertEqual(dom.count("L" * 3000), 1)
        self.assertGreater(dom.index("L" * 3000), dom.index("Long names in full"))

    def test_the_page_keeps_its_width(self):
        import numpy as np
        pixels = screenshot(self.page, os.path.join(self.dir.name, "shot.png"))
        self.assertFalse(horizontal_scrollbar(pixels))
        self.assertGreater(np.any(pixels < 0.9, axis=2).mean(), 0.02)


if __name__ == "__main__":
    unittest.main()
