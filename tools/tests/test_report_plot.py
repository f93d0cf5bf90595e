"""Tests of bidgp-report and bidgp-plot on hostile and large inputs: bounded lines, the first
bad line, one-line errors, quiet broken pipes, class names, many classes, a pruned classifier."""
import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
ROOT = os.path.dirname(TOOLS)
CASES = os.path.join(ROOT, "tests", "e2e", "cases")
sys.path.insert(0, TOOLS)
sys.path.insert(0, HERE)

from bidgptools import report, runlog  # noqa: E402
from scratch import Scratch, load_tool  # noqa: E402

PNG = b"\x89PNG\r\n\x1a\n"


def fixture_path(name):
    return os.path.join(CASES, name, "expected.stdout")


def fixture(name):
    with open(fixture_path(name)) as f:
        return f.read()


def synthetic_log(k, epochs=(0, 5, 10)):
    """A complete run log of k classes in the layouts of the trainer (values made up)."""
    out = ["long numAgents 3", "long numEpochs %d" % epochs[-1], "long seed 4",
           "string testDataFile test.txt", "string trainDataFile train.txt", ""]
    for f in ("train.txt", "test.txt"):
        out += ["dataset %s category at index %d is %d number of patterns of %d is 2 (=2)"
                % (f, i, c, c) for i, c in enumerate(range(k))] + [""]
    cats = " ".join(str(c) for c in range(k))
    for a in range(k):
        out.append("PROGR START TRAINING FOR ACTION %d" % a)
        for e in epochs:
            out.append("STATS E%d %d ACTION %d %d LDOM %d PDOM %d SUMOUT %.3f SUMDIST %d POINT %s "
                       "COUNT %s" % (e, e, a, a, e // 5, e // 2, 1.5 * e, 3 * e, cats,
                                     " ".join("1" for _ in range(k))))
        out.append("PROGR REDUCE 0.50 0.25 SAVE [%d, 1, %d]" % (a, a))
    out.append("RUSAGE SYS1 = 0.000 USR1 = 0.000 SUM1 = 0.000 SYS2 = 0.000 USR2 1.000 SUM2 = "
               "1.000 TRAINTIME = 1.000")
    for f in ("train.txt", "test.txt"):
        conf = " ".join("2" if i == j else "0" for i in range(k) for j in range(k))
        e = epochs[-1]
        out.append("STATS main %s E%d %d H %d 1.000 AGE 1.000 SIZE 4.000 ACT %d %d CATS %s "
                   "CONF %s" % (f, e, e, 2 * k, k, k, cats, conf))
        out.append("PARTS main %s E%d %d " % (f, e, e) +
                   " ".join("L %d 2 0" % a for a in range(k)))
        cells = " ".join("0.500" for _ in range(k * k))
        out.append("BIDSM main %s E%d %d " % (f, e, e) + " ".join("C %d 1" % c for c in range(k))
                   + " MEAN " + cells + " MAX " + cells)
    return "\n".join(out) + "\n"


class ToolTest(Scratch):
    def tool(self, name, *args):
        return subprocess.run([os.path.join(TOOLS, name)] + list(args), capture_output=True,
                              cwd=self.dir)


class ReadingTest(ToolTest):
    def test_first_bad_line_is_named(self):
        text = fixture("report_every_four")
        bad = text.replace("CONF 5 7 5 7", "CONF 5 7").replace("CONF 2 4 2 4", "CONF 2")
        log = runlog.parse(bad)
        first = 1 + text.split("\n").index(next(l for l in text.split("\n")
                                                if "CONF 5 7 5 7" in l))
        self.assertEqual(log.stopped, "line %d does not read: confusion matrix of the wrong size"
                         % first)

    def test_lines_too_long_end_the_log(self):
        path = self.write("big.txt", fixture("report_every_four")[:500] + "x" * (3 << 20) + "\n")
        log = runlog.read(path)
        self.assertFalse(log.complete)
        self.assertRegex(log.stopped, r"^line \d+ is longer than 1 MiB$")
        r = self.tool("bidgp-report", "/dev/zero")
        self.assertOneLineError(r, 1, "/dev/zero is not a bidgp run log: line 1 is longer than 1 MiB")

    def test_only_line_feeds_end_lines(self):
        text = fixture("report_every_four")
        log = runlog.parse(text.replace("train.dat", "tr\rain.dat"))
        self.assertTrue(log.complete)
        self.assertEqual(log.reports[0]["file"], "tr\rain.dat")

    def test_not_a_log(self):
        cases = [(b"", "is empty, not a bidgp run log"),
                 (b"\x00\x01garbage\nmore\n", "none of its 2 lines reads as one"),
                 (os.urandom(3000).replace(b"\n", b"."), "not a bidgp run log")]
        for content, msg in cases:
            self.write("log", content)
            for tool, extra in (("bidgp-report", []), ("bidgp-plot", ["-o", "p.png"])):
                self.assertOneLineError(self.tool(tool, "log", *extra), 1, msg)
            self.assertFalse(os.path.exists(self.path("p.png")))


class ReportTest(ToolTest):
    def test_class_names(self):
        log = self.write("log", fixture("report_every_four"))
        self.write("c.txt", "bidgp-classes 1\n0\tbus\n1\tdouble decker\n")
        r = self.tool("bidgp-report", "--classes", "c.txt", "log")
        self.assertEqual(r.returncode, 0, r.stderr)
        out = r.stdout.decode().splitlines()
        self.assertEqual(out[1], "  detection: bus 0.417, double decker 0.583")
        self.assertEqual(out[4], "agents kept per action: bus 1, double decker 1")
        self.write("c.txt", "bidgp-classes 1\n0\tbus\n")
        self.assertOneLineError(self.tool("bidgp-report", log, "--classes", "c.txt"), 1,
                           "class 1 is not in the classes file")

    def test_outputs_go_through_the_safe_writer(self):
        self.write("log", fixture("report_every_four"))
        os.mkdir(self.path("folder"))
        cases = [(["--json", "folder"], "cannot write folder: it exists and is not a regular "
                                        "file"),
                 (["--json", "log"], "cannot write log: it is the input log"),
                 (["--json", "no/x.json"], "cannot write no/x.json: no such folder"),
                 (["--csv", "log"], "cannot write CSV files to log: it is not a folder"),
                 (["--classes", "none"], "none: No such file or directory")]
        for args, msg in cases:
            self.assertOneLineError(self.tool("bidgp-report", "log", *args), 1, msg)
        r = self.tool("bidgp-report", "--json", "r.json", "log", "--csv", "csv")
        self.assertEqual(r.returncode, 0)
        with open(self.path("r.json")) as f:
            self.assertEqual(json.load(f)["reports"][1]["hits"], 6)
        self.assertEqual(sorted(os.listdir(self.path("csv")))[:2], ["actions.csv", "datasets.csv"])
        self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".tmp")], [])

    def test_usage_help_version_and_broken_pipe(self):
        self.write("log", synthetic_log(150))
        self.assertEqual(self.tool("bidgp-report").returncode, 2)
        self.assertEqual(self.tool("bidgp-report", "log", "--bogus").returncode, 2)
        self.assertIn(b"--classes", self.tool("bidgp-report", "--help").stdout)
        self.assertIn(b"bidgp tools", self.tool("bidgp-plot", "--version").stdout)
        r, w = os.pipe()
        os.close(r)
        p = subprocess.run([os.path.join(TOOLS, "bidgp-report"), "log"], stdout=w,
                           stderr=subprocess.PIPE, cwd=self.dir)
        os.close(w)
        self.assertEqual((p.returncode, p.stderr), (1, b""))

    def test_many_classes(self):
        log = runlog.parse(synthetic_log(150))
        self.assertTrue(log.complete, log.stopped)
        lines = report.summary_lines(log)
        self.assertEqual(lines[0], "train.txt: hit fraction 1.000 (300 of 300), epoch 10")
        self.assertEqual(len(lines[1].split()), 151)


class PlotTest(ToolTest):
    def draw(self, *args):
        r = self.tool("bidgp-plot", *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("p.png"), "rb") as f:
            self.assertEqual(f.read(8), PNG)
        return r

    def test_layouts_from_few_to_many_classes(self):
        # A row per action up to 8 actions, one shared row beyond; legends with up to 30.
        for k in (2, 9, 40):
            self.write("log", synthetic_log(k))
            self.draw("log", "-o", "p.png")

    def test_names_and_the_pruned_classifier(self):
        self.write("log", fixture("report_every_four"))
        self.write("c.txt", "bidgp-classes 1\n0\tbus\n1\tvan\n")
        text = fixture("report_every_four").splitlines()
        self.write("pred.txt", "0 1 0.500\n1 0 0.700\n" + "\n".join(text[-3:]) + "\n")
        self.draw("-o", "p.png", "log", "--classes", "c.txt", "--pruned", "pred.txt")
        self.write("pred.txt", "0 1 0.500\n")
        self.assertOneLineError(self.tool("bidgp-plot", "log", "-o", "p2.png", "--pruned",
                                     "pred.txt"), 1, "holds no report lines")
        self.write("c.txt", "bidgp-classes 1\n1\tvan\n")
        self.assertOneLineError(self.tool("bidgp-plot", "log", "-o", "p2.png", "--classes", "c.txt"),
                           1, "class 0 is not in the classes file")
        self.assertFalse(os.path.exists(self.path("p2.png")))

    def test_titles_and_legends_never_overlap(self):
        # Long model names over small matrices (four columns), many classes, a note under the
        # title: no two titles or legend texts share a pixel.
        import matplotlib
        matplotlib.use("Agg")
        from bidgptools import plot
        long_name = "model (readout over 1245 agents of 12 seeds, programs 4-32), %s set"
        for k, note in ((2, None), (3, "seed1.log is one seed's run before pruning, not the "
                                        "fitted model " * 3), (9, None), (40, None)):
            log = runlog.parse(synthetic_log(k))
            reps = [r for r in log.reports if r["parts"] is not None]
            for models in (None, [(reps[0], long_name % "training"),
                                  (reps[1], long_name % "test")]):
                fig = plot.figure(log, models=models, note=note)
                fig.canvas.draw()
                renderer = fig.canvas.get_renderer()
                texts = [ax.title for ax in fig.findobj(matplotlib.axes.Axes)]
                texts += [fig._suptitle] if fig._suptitle is not None else []
                for leg in fig.findobj(matplotlib.legend.Legend):
                    texts += leg.get_texts()
                texts = [t for t in texts if t.get_text().strip()]
                boxes = [(t.get_text(), t.get_window_extent(renderer)) for t in texts]
                for i, (a, box_a) in enumerate(boxes):
                    for b, box_b in boxes[i + 1:]:
                        self.assertFalse(box_a.overlaps(box_b),
                                         "k=%d: %r overlaps %r" % (k, a[:40], b[:40]))
                matplotlib.pyplot.close(fig)

    def test_a_seed_log_of_a_model_folder_says_it_is_not_the_model(self):
        os.makedirs(self.path("m/runs"))
        self.write("m/runs/seed3.log", synthetic_log(2))
        self.write("m/summary.json", json.dumps({"chosen": "ensemble of 2 seeds",
                                                 "train": {"fraction": 0.875}}))
        tool = load_tool(os.path.join(TOOLS, "bidgp-plot"), "bidgp_plot")
        note = tool.model_note(self.path("m/runs/seed3.log"))
        self.assertIn("seed3.log is one seed's run before pruning, not the fitted model", note)
        self.assertIn("ensemble of 2 seeds", note)
        self.assertIn("0.875", note)
        self.write("log", synthetic_log(2))
        self.assertIsNone(tool.model_note(self.path("log")))
        self.draw("m/runs/seed3.log", "-o", "p.png")

    def test_an_incomplete_log_is_drawn_and_said(self):
        self.write("log", fixture("missing_outputmod"))
        r = self.tool("bidgp-plot", "log", "-o", "p.png")
        self.assertOneLineError(r, 1, "log holds no epoch report and no final report: nothing to draw")
        self.write("log", fixture("report_every_four")[:3000])
        r = self.tool("bidgp-plot", "log", "-o", "p.png")
        self.assertOneLineError(r, 1, "bidgp-plot: incomplete: line ")
        with open(self.path("p.png"), "rb") as f:
            self.assertEqual(f.read(8), PNG)

    def test_outputs_it_refuses(self):
        self.write("log", fixture("report_every_four"))
        os.mkfifo(self.path("fifo"))
        cases = [(["-o", "log"], "it is the input"),
                 (["-o", "fifo"], "not a regular file"),
                 (["-o", "p.xyz"], "unknown picture format .xyz"),
                 ([], "the following arguments are required: -o")]
        for args, msg in cases:
            r = self.tool("bidgp-plot", "log", *args)
            self.assertEqual(r.returncode, 1 if args else 2, r.stderr)
            self.assertIn(msg, r.stderr.decode())
        r = self.tool("bidgp-plot", "log", "-o", "p.svg")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("p.svg"), "rb") as f:
            self.assertIn(b"<svg", f.read(400))


if __name__ == "__main__":
    unittest.main()
