"""SIGINT or SIGTERM to bidgp-sweep's or bidgp-fit's own process (not its group) ends its runs
too: GNU parallel and the trainers do not run on under PID 1."""
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from scratch import iris, trainer_env

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
ROOT = os.path.dirname(TOOLS)
BIN = os.environ.get("BIDGP_BIN", os.path.join(ROOT, "build", "bidgp"))


def processes_naming(text):
    """The pids of the processes whose command line holds `text`."""
    found = []
    for path in glob.glob("/proc/[0-9]*/cmdline"):
        try:
            with open(path, "rb") as f:
                line = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if text in line:
            found.append(int(path.split("/")[2]))
    return found


@unittest.skipUnless(os.path.exists(BIN) and shutil.which("parallel"), "needs bidgp, parallel")
class SignalTest(unittest.TestCase):
    def commands(self, d):
        folder = os.path.dirname(iris(d, 100000))
        return {
            "bidgp-sweep": [sys.executable, os.path.join(TOOLS, "bidgp-sweep"),
                            os.path.join(folder, "params.txt"), "--bin", BIN, "--results",
                            os.path.join(d, "r"), "--seeds", "1", "2", "--", "-j", "2"],
            "bidgp-fit": [sys.executable, os.path.join(TOOLS, "bidgp-fit"),
                          os.path.join(folder, "train.txt"), "--num-features", "4", "-o",
                          os.path.join(d, "m"), "--seeds", "2", "-j", "2", "--set",
                          "numEpochs=100000", "--no-search", "--quiet"],
        }

    def assert_interrupted(self, p, err, d, tool):
        """The tool said it was interrupted, with exit status 130, and nothing it started
        runs on a few seconds later."""
        self.assertEqual(p.returncode, 130, err)
        self.assertIn("interrupted", err)
        self.assertNotIn("Traceback", err)
        left = processes_naming(d)
        end = time.monotonic() + 5
        while left and time.monotonic() < end:
            time.sleep(0.1)
            left = processes_naming(d)
        for q in left:
            os.kill(q, signal.SIGKILL)
        self.assertEqual(left, [], "still running after %s" % tool)

    def test_a_signal_to_the_tool_alone_ends_its_runs(self):
        env = dict(os.environ, BIDGP_BIN_DIR=os.path.dirname(BIN))
        for round_no in range(2):
            for tool in ("bidgp-sweep", "bidgp-fit"):
                for sig in (signal.SIGINT, signal.SIGTERM):
                    with self.subTest(tool=tool, signal=sig.name, round=round_no), \
                            tempfile.TemporaryDirectory() as d:
                        p = subprocess.Popen(self.commands(d)[tool], stdout=subprocess.PIPE,
                                             stderr=subprocess.PIPE, text=True, env=env,
                                             start_new_session=True)
                        try:
                            end = time.monotonic() + 60
                            while time.monotonic() < end and len(
                                    [q for q in processes_naming(d) if q != p.pid]) < 3:
                                time.sleep(0.05)
                            time.sleep(0.3)  # the trainers are under way
                            os.kill(p.pid, sig)
                            out, err = p.communicate(timeout=60)
                        finally:
                            if p.poll() is None:
                                os.killpg(p.pid, signal.SIGKILL)
                        self.assert_interrupted(p, err, d, tool)

    def test_a_signal_while_a_setting_is_scored_beside_the_training(self):
        """The longer programs' runs end and their setting is scored while the others still
        train: SIGTERM to the fit then ends the training, the scoring and every process, and
        leaves no half-built model folder."""
        wine = os.path.join(ROOT, "examples", "wine", "train.txt")
        with tempfile.TemporaryDirectory() as d:
            env = trainer_env(d, BIN, "*/seed[12].params", seconds=60)
            model = os.path.join(d, "m")
            # The shorter programs' runs train for a minute.
            p = subprocess.Popen([sys.executable, os.path.join(TOOLS, "bidgp-fit"), wine,
                                  "--num-features", "13", "-o", model, "--seeds", "2", "-j",
                                  "4", "--set", "numEpochs=40"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 env=env, start_new_session=True)
            try:
                runs = os.path.join(d, ".m.part", "runs")
                end = time.monotonic() + 60
                while time.monotonic() < end and not os.path.exists(
                        os.path.join(runs, "union-max32.solution")):
                    time.sleep(0.02)
                self.assertTrue(os.path.exists(os.path.join(runs, "union-max32.solution")))
                os.kill(p.pid, signal.SIGTERM)
                out, err = p.communicate(timeout=30)
            finally:
                if p.poll() is None:
                    os.killpg(p.pid, signal.SIGKILL)
            self.assert_interrupted(p, err, d, "bidgp-fit")
            self.assertNotIn("pruning and merging", err)
            self.assertFalse(os.path.exists(os.path.join(d, ".m.part")))


if __name__ == "__main__":
    unittest.main()
