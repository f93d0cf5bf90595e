"""bidgp-fit's options and --set overrides out of bounds are usage errors before any work; no
option passes for an abbreviation of another; -j counts the cores the process may use."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
ROOT = os.path.dirname(TOOLS)
IRIS = os.path.join(ROOT, "examples", "iris", "iris-train.csv")
sys.path.insert(0, TOOLS)

from bidgptools import cli  # noqa: E402


def fit(*args, cwd=None, pre=()):
    return subprocess.run(list(pre) + [sys.executable, os.path.join(TOOLS, "bidgp-fit"), IRIS,
                                       "-o", "m"] + list(args),
                          capture_output=True, text=True, cwd=cwd)


class BoundsTest(unittest.TestCase):
    def test_usage_errors_before_any_work(self):
        cases = [
            # (options, message on the usage error line)
            (["--seeds", "0"], "--seeds 0: give 1 to 1000 seeds"),
            (["--seeds", "300000"], "--seeds 300000: give 1 to 1000 seeds"),
            (["--seeds", str(10**12)], "give 1 to 1000 seeds"),
            (["--base-seed", str(2**63 - 2), "--seeds", "5"], "--base-seed %d: the seeds must "
             "fit" % (2**63 - 2)),
            (["-j", "0"], "-j 0: at least 1 run at once"),
            (["--time-budget", "nan"], "--time-budget nan: give a number of seconds above 0"),
            (["--time-budget", "inf"], "--time-budget inf"),
            (["--time-budget", "-5"], "--time-budget -5.0"),
            (["--time-budget", "0"], "--time-budget 0.0"),
            (["--time-budget", "1e300"], "--time-budget 1e+300: give a number of seconds above 0 "
             "and at most 31536000"),
            (["--time-budget", "never"], "argument --time-budget: give a number of seconds or "
             "'none', not 'never'"),
            (["--num-features", "0"], "--num-features 0: at least 1"),
            (["--set", "numEpoch=50"], "--set numEpoch: not a parameter bidgp-fit sets "
             "(numTests, numAgents, numEpochs, outputMod, minIndSize, maxIndSize) (did you mean "
             "numEpochs?)"),
            (["--set", "seed=99"], "--set seed: the seeds are --base-seed and --seeds"),
            (["--set", "foo"], "--set takes KEY=VALUE, not 'foo'"),
            (["--set", "numEpochs=abc"], "--set numEpochs=abc: numEpochs takes an integer"),
            (["--set", "numEpochs=-5"], "--set numEpochs=-5: numEpochs must be at least 0"),
            (["--set", "maxIndSize=2"], "--set maxIndSize=2 is below minIndSize 4"),
            (["--set", "minIndSize=8", "--set", "maxIndSize=6"], "maxIndSize=6 is below "
             "minIndSize 8"),
            (["--set", "maxIndSize=1000000000"], "programs are at most 65536 instructions"),
            (["--set", "numAgents=5", "--set", "numAgents=6"], "--set numAgents given twice"),
            (["--seed", "3"], "unrecognized arguments: --seed 3"),
            (["--time", "3"], "unrecognized arguments: --time 3"),
        ]
        with tempfile.TemporaryDirectory() as d:
            for options, message in cases:
                with self.subTest(options):
                    r = fit(*options, cwd=d)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    last = r.stderr.splitlines()[-1]
                    self.assertTrue(last.startswith("bidgp-fit: error: "), r.stderr)
                    self.assertIn(message, last)
                    self.assertNotIn("Traceback", r.stderr)
                    self.assertEqual(os.listdir(d), [])  # nothing made, nothing written

    def test_jobs_count_the_cores_the_process_may_use(self):
        self.assertEqual(cli.usable_cores(), len(os.sched_getaffinity(0)))
        if not os.path.exists("/usr/bin/taskset"):
            self.skipTest("no taskset")
        r = subprocess.run(["/usr/bin/taskset", "-c", "0", sys.executable, "-c",
                            "import sys; sys.path.insert(0, %r); from bidgptools import cli; "
                            "print(cli.usable_cores())" % TOOLS], capture_output=True, text=True)
        self.assertEqual(r.stdout, "1\n", r.stderr)
        r = subprocess.run(["/usr/bin/taskset", "-c", "0", sys.executable,
                            os.path.join(TOOLS, "bidgp-fit"), "--help"], capture_output=True,
                           text=True)
        self.assertIn("runs at once (default: up to 8)", r.stdout)


if __name__ == "__main__":
    unittest.main()
