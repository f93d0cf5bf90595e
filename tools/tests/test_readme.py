"""The README's quick start prints what it says it prints: every `console` block's commands
are run from a scratch folder that sees the checkout's tools and examples, the Python example
is run beside it, and `make run`'s summary is made again from a run of the iris example. Times
are masked; the figures are the default build's (the portable build's math takes other turns).
"""
import os
import re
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

FENCE = re.compile(r"^```(\w*)\n(.*?)^```\n", re.M | re.S)
SECONDS = re.compile(r"\b\d+(\.\d+)? s\b")


def blocks(text):
    """The README's fenced blocks as (language, lines)."""
    return [(m.group(1), m.group(2).splitlines()) for m in FENCE.finditer(text)]


def timeless(lines, folder=None):
    """The lines with times masked, and the scratch folder's path as the README's top folder
    (bidgp-fit names the model folder by its full path)."""
    if folder:
        lines = [line.replace(os.path.realpath(folder) + os.sep, "") for line in lines]
    return [SECONDS.sub("N s", line.rstrip()) for line in lines]


def commands(lines):
    """A console block as [(command, expected output lines)]."""
    out = []
    for line in lines:
        if line.startswith("$ "):
            out.append((line[2:], []))
        else:
            out[-1][1].append(line)
    return out


def scratch(d):
    """A folder where the README's relative paths (tools/, examples/) reach the checkout."""
    for name in ("tools", "examples"):
        os.symlink(os.path.join(ROOT, name), os.path.join(d, name))


@unittest.skipUnless(os.path.exists(BIN), "bidgp is not built")
class ReadmeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        version = subprocess.run([BIN, "--version"], capture_output=True, text=True).stdout
        if "C library" not in version:
            raise unittest.SkipTest("the README quotes the default build's figures")
        with open(os.path.join(ROOT, "README.md")) as f:
            cls.blocks = blocks(f.read())

    def env(self, **extra):
        return dict(os.environ, BIDGP_BIN_DIR=os.path.dirname(BIN), **extra)

    def test_the_console_examples_print_what_is_shown(self):
        examples = [commands(lines) for lang, lines in self.blocks if lang == "console"]
        self.assertTrue(examples, "the README has no console example")
        with tempfile.TemporaryDirectory() as d:
            d = os.path.realpath(d)
            scratch(d)
            for block in examples:
                for command, expected in block:
                    r = subprocess.run(command, shell=True, cwd=d, capture_output=True,
                                       text=True, env=self.env())
                    self.assertEqual(r.returncode, 0, "%s\n%s" % (command, r.stderr))
                    self.assertEqual(timeless(r.stdout.splitlines(), d), timeless(expected),
                                     command)

    def test_the_python_example_prints_what_is_shown(self):
        package = os.path.join(os.path.dirname(BIN), "python")
        if not os.path.isdir(os.path.join(package, "bidgp")):
            self.skipTest("the Python package is not built beside %s" % BIN)
        pairs = [(code, shown) for (lang, code), (next_lang, shown)
                 in zip(self.blocks, self.blocks[1:]) if lang == "python" and next_lang == "text"]
        self.assertTrue(pairs, "the README has no Python example followed by its output")
        with tempfile.TemporaryDirectory() as d:
            scratch(d)
            for code, shown in pairs:
                with open(os.path.join(d, "example.py"), "w") as f:
                    f.write("\n".join(code) + "\n")
                r = subprocess.run([sys.executable, "example.py"], cwd=d, capture_output=True,
                                   text=True, env=self.env(PYTHONPATH=package))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(timeless(r.stdout.splitlines()), timeless(shown))

    def test_make_runs_summary_is_what_the_run_gives(self):
        quoted = [lines for lang, lines in self.blocks if "summary of the run:" in lines]
        self.assertEqual(len(quoted), 1, "the README quotes make run's summary once")
        shown = quoted[0][quoted[0].index("summary of the run:"):]
        example = os.path.join(ROOT, "examples", "iris")
        with tempfile.TemporaryDirectory() as d:
            r = subprocess.run([BIN, "params.txt"], cwd=example, capture_output=True,
                               text=True, check=True)
            logfile = os.path.join(d, "run.log")
            with open(logfile, "w") as f:
                f.write(r.stdout)
            log = runlog.read(logfile)
        classes = data.read_classes(os.path.join(example, "classes.txt"))
        # named as make run names them, from the top folder
        lines = [line.replace(ROOT + os.sep, "") for line in
                 runend.summary(log, os.path.join("build", "run.log"), example, classes)]
        self.assertEqual(lines[lines.index("summary of the run:"):], shown)


class MakeRunStepsTest(unittest.TestCase):
    """make run's two steps off a terminal: dots for the progress, the whole output in the
    log, the command's exit status; a failed build shows its log."""
    STEPS = os.path.join(ROOT, "scripts", "runprogress.py")

    def step(self, d, kind, script, *options):
        log = os.path.join(d, kind + ".log")
        r = subprocess.run([sys.executable, self.STEPS, kind, log] + list(options) +
                           ["--", "sh", "-c", script], capture_output=True, text=True)
        with open(log) as f:
            return r, f.read()

    def test_progress_log_and_status(self):
        build = "for p in 5 30 30 100; do echo \"[ $p%] step\"; done; echo warning >&2"
        train = ("printf 'long numEpochs 10\\nstring trainDataFile t.txt\\n'; "
                 "for c in 0 1; do echo \"dataset t.txt category at index $c is $c\"; done; "
                 "for a in 0 1; do for e in 0 5 10; do echo \"STATS E$e $e ACTION $a $a\"; "
                 "done; done; echo fatal >&2; kill -ABRT $$")
        with tempfile.TemporaryDirectory() as d:
            r, log = self.step(d, "build", build)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertRegex(r.stdout,
                             r"^building: \.{10} done \(\d+ s; output in .*build.log\)\n$")
            self.assertEqual(log.splitlines()[-1], "warning")
            r, log = self.step(d, "build", build + "; exit 3")
            self.assertEqual(r.returncode, 3)
            self.assertIn("failed; the build's output", r.stdout)
            self.assertTrue(r.stdout.endswith(log))
            r, log = self.step(d, "train", train, "--cwd", d)
            self.assertEqual(r.returncode, 134)
            self.assertEqual(r.stderr, "fatal\n")
            self.assertEqual(len(log.splitlines()), 10)
            # the last epoch of the second of two classes is all of the run
            self.assertEqual(r.stdout, "training: .......... the run failed (exit status 134); "
                             "its output is in %s\n" % os.path.join(d, "train.log"))


if __name__ == "__main__":
    unittest.main()
