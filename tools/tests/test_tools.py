"""Tests of the tools around bidgp: the report reader on the end-to-end fixtures, the plots,
feature scaling and seed sweeps."""
import glob
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
ROOT = os.path.dirname(TOOLS)
CASES = os.path.join(ROOT, "tests", "e2e", "cases")
BIN = os.environ.get("BIDGP_BIN", os.path.join(ROOT, "build", "bidgp"))
sys.path.insert(0, TOOLS)

from bidgptools import report, runlog, scale, sweepplan  # noqa: E402


def fixture(name):
    with open(os.path.join(CASES, name, "expected.stdout")) as f:
        return f.read()


class RunLogTest(unittest.TestCase):
    def test_every_line_of_every_fixture_is_read(self):
        for path in glob.glob(os.path.join(CASES, "*", "expected.stdout")):
            log = runlog.read(path)
            self.assertEqual(log.unknown, [], path)
            with open(path.replace("expected.stdout", "expected.status")) as f:
                ok = f.read().strip() == "0"
            self.assertEqual(log.complete, ok, path)

    def test_a_reading_that_skips_the_dumps_reads_the_rest_alike(self):
        for path in glob.glob(os.path.join(CASES, "*", "expected.stdout")):
            whole, quick = runlog.read(path), runlog.read(path, runlog.SKIPPABLE)
            for kind in runlog.RunLog.KINDS:
                self.assertEqual(getattr(quick, kind),
                                 [] if kind in runlog.SKIPPABLE else getattr(whole, kind),
                                 (path, kind))
            for attr in ("lines", "complete", "stopped", "unknown", "recognised"):
                self.assertEqual(getattr(quick, attr), getattr(whole, attr), (path, attr))

    def test_values_match_the_text(self):
        text = fixture("report_every_four")
        log = runlog.parse(text)
        self.assertEqual(log.param("numEpochs"), 10)
        self.assertEqual(log.param("pBidAdd"), 0.5)
        self.assertEqual(log.param("trainDataFile"), "train.dat")
        self.assertEqual([a["category"] for a in log.actions], [0, 1])
        self.assertEqual([e["epoch"] for e in log.epochs], [0, 4, 8, 10] * 2)
        first = log.epochs[0]
        self.assertEqual((first["ldom"], first["pdom"], first["sumout"], first["sumdist"]),
                         (1, 2, 26.858, 97))
        self.assertEqual(first["points"], {0: 5, 1: 4})
        self.assertEqual(len(log.outcomes), 12)
        self.assertEqual(log.outcomes[0]["agent"], 7)
        self.assertEqual(log.outcomes[0]["values"][:2], [0.52, 0.71])
        self.assertEqual(len(log.outcomes[0]["values"]), 9)
        self.assertEqual(len(log.distincts), 18)
        self.assertEqual(log.distincts[0]["rows"][1], "101111")
        self.assertEqual(len(log.reduce), 12)
        self.assertEqual([r["agent"] for r in log.reduce if r["saved"]], [7, 136])
        self.assertEqual(runlog.kept_per_action(log), {0: 1, 1: 1})
        self.assertEqual(len(log.rusage), 1)
        train, test = log.reports
        self.assertEqual(train["file"], "train.dat")
        self.assertEqual((train["hits"], train["fraction"], train["age"]), (12, 0.5, 10.0))
        self.assertEqual(train["confusion"], [[5, 7], [5, 7]])
        self.assertEqual(test["parts"][1], {"agent": 136, "hits": 4, "misses": 4})
        self.assertEqual(test["bids"]["mean"][1], [0.453, 0.574])
        self.assertEqual(runlog.detection_rates(test), {0: 2 / 6, 1: 4 / 6})
        self.assertTrue(log.complete)

    def test_logs_that_stop_early_say_where(self):
        log = runlog.parse(fixture("missing_outputmod"))
        self.assertFalse(log.complete)
        self.assertIn("line 23", log.stopped)
        text = fixture("report_every_four")
        cut = runlog.parse(text[:text.index("STATS main test.dat") + 30])
        self.assertFalse(cut.complete)
        self.assertIn("cut short", cut.stopped)
        self.assertEqual(len(cut.reports), 1)
        self.assertEqual(runlog.parse("").params, [])
        bad = runlog.parse(text.replace("CONF 5 7 5 7", "CONF 5 7"))
        self.assertFalse(bad.complete)
        self.assertIn("does not read", bad.stopped)

    def test_summary_csv_and_json(self):
        log = runlog.parse(fixture("report_every_four"))
        lines = report.summary_lines(log)
        self.assertEqual(lines[0], "train.dat: hit fraction 0.500 (12 of 24), epoch 10")
        self.assertEqual(lines[3], "  detection: 0:0.333 1:0.667")
        self.assertEqual(lines[4], "agents kept per action: 0:1 1:1")
        with tempfile.TemporaryDirectory() as d:
            written = report.write_csv(log, d)
            self.assertIn(os.path.join(d, "epochs.csv"), written)
            with open(os.path.join(d, "epochs.csv")) as f:
                self.assertEqual(len(f.read().splitlines()), 9)
            report.write_json(log, os.path.join(d, "run.json"))
            with open(os.path.join(d, "run.json")) as f:
                data = json.load(f)
            self.assertEqual(data["reports"][1]["hits"], 6)
            self.assertTrue(data["complete"])

    def test_command_line(self):
        path = os.path.join(CASES, "missing_outputmod", "expected.stdout")
        r = subprocess.run([os.path.join(TOOLS, "bidgp-report"), path], capture_output=True,
                           text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("incomplete:", r.stdout)


class LeaveTest(unittest.TestCase):
    def test_the_quick_exit_keeps_the_status_the_output_and_the_exit_handlers(self):
        script = ("import atexit, sys, threading, time; sys.path.insert(0, %r); "
                  "from bidgptools import cli; "
                  "atexit.register(lambda: print('handler', file=sys.stderr)); "
                  "print('out', end=''); print('err', end='', file=sys.stderr); ")
        for busy in ("", "threading.Thread(target=time.sleep, args=(0.2,)).start(); "):
            r = subprocess.run([sys.executable, "-c", script % TOOLS + busy + "cli.leave(3)"],
                               capture_output=True, text=True)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (3, "out", "errhandler\n"),
                             busy)


class PlotTest(unittest.TestCase):
    def test_writes_a_png(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "run.png")
            path = os.path.join(CASES, "three_odd_categories", "expected.stdout")
            subprocess.run([os.path.join(TOOLS, "bidgp-plot"), path, "-o", out], check=True)
            with open(out, "rb") as f:
                head = f.read(8)
            self.assertEqual(head, b"\x89PNG\r\n\x1a\n")
            self.assertGreater(os.path.getsize(out), 10000)


class ScaleTest(unittest.TestCase):
    def test_fit_and_apply(self):
        with tempfile.TemporaryDirectory() as d:
            train = os.path.join(d, "train.txt")
            with open(train, "w") as f:
                f.write("0 10 5 1\n2 30 5 -4\n1 20 5 1\n")
            test = os.path.join(d, "test.txt")
            with open(test, "w") as f:
                f.write("4 10 5 7\n-1 25 6 1\n")
            tool = os.path.join(TOOLS, "bidgp-scale")
            r = subprocess.run([tool, "fit", train, "3", "-r", os.path.join(d, "ranges.txt"),
                                "-o", os.path.join(d, "s.txt")], capture_output=True, text=True,
                               check=True)
            self.assertIn("1 constant feature(s); 0 value(s) outside", r.stdout)
            with open(os.path.join(d, "s.txt")) as f:
                self.assertEqual(f.read(), "0 0 0 1\n1 1 0 -4\n0.5 0.5 0 1\n")
            r = subprocess.run([tool, "apply", os.path.join(d, "ranges.txt"), test, "-o",
                                os.path.join(d, "t.txt")], capture_output=True, text=True,
                               check=True)
            self.assertIn("3 value(s) outside the training range", r.stdout)
            with open(os.path.join(d, "t.txt")) as f:
                self.assertEqual(f.read(), "2 0 0 7\n-0.5 0.75 0 1\n")
            lo, hi, low, high = scale.read_ranges(os.path.join(d, "ranges.txt"))
            self.assertEqual((lo, hi, low, high), ([0, 10, 5], [2, 30, 5], 0, 1))
            r = subprocess.run([tool, "fit", train, "3", "-r", os.path.join(d, "r2.txt"),
                                "-o", os.path.join(d, "s2.txt"), "--range", "-1", "1"],
                               check=True, capture_output=True)
            with open(os.path.join(d, "s2.txt")) as f:
                self.assertEqual(f.read().splitlines()[2], "0 0 -1 1")
            bad = subprocess.run([tool, "fit", train, "4", "-r", os.path.join(d, "x"), "-o",
                                  os.path.join(d, "y")],
                                 capture_output=True, text=True)
            self.assertNotEqual(bad.returncode, 0)
            self.assertIn("line 1 has 4 values; expected 5: 4 features and a label", bad.stderr)


@unittest.skipUnless(os.access(BIN, os.X_OK), "no bidgp binary")
class SweepTest(unittest.TestCase):
    def test_two_seeds_then_nothing_to_do(self):
        params = os.path.join(CASES, "epochs_zero", "params.txt")
        with tempfile.TemporaryDirectory() as d:
            cmd = [os.path.join(TOOLS, "bidgp-sweep"), params, "--seeds", "1", "2", "--grid",
                   "numAgents=4,5", "--results", d, "--bin", BIN, "--", "-j", "2"]
            r = subprocess.run(cmd, capture_output=True, text=True, check=True)
            self.assertIn("4 run(s) done now, 0 already finished", r.stdout)
            rows = [l for l in r.stdout.splitlines() if l.startswith("| numAgents=")]
            self.assertEqual(len(rows), 2)
            self.assertTrue(rows[0].startswith("| numAgents=4 | 2 | "))
            again = subprocess.run(cmd, capture_output=True, text=True, check=True)
            self.assertIn("0 run(s) done now, 4 already finished", again.stdout)
            self.assertEqual(again.stdout.splitlines()[1:], r.stdout.splitlines()[1:])
            with open(os.path.join(d, "params", "numAgents=5_seed2.txt")) as f:
                text = f.read()
            self.assertIn("long seed 2\n", text)
            self.assertIn("long numAgents 5\n", text)
            self.assertTrue(os.path.exists(os.path.join(d, "joblog.txt")))

    def test_values_replace_or_add_entries(self):
        entries = [["long", "seed", "1"], ["double", "p", "0.5"]]
        self.assertEqual(sweepplan.with_values(entries, {"p": "0.7", "new": "3"}),
                         [["long", "new", "3"], ["long", "seed", "1"], ["double", "p", "0.7"]])
        self.assertEqual(sweepplan.configurations([("a", ["1", "2"]), ("b", ["x"])]),
                         [[("a", "1"), ("b", "x")], [("a", "2"), ("b", "x")]])


if __name__ == "__main__":
    unittest.main()
