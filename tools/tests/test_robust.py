"""The tools against a careless user and hostile input: predict reads a CSV in its model's
layout and writes quoted CSV only where it may; every read is bounded (pipes, FIFOs, devices);
input a fit cannot use is refused before training, in one line naming the user's files; a
model folder survives kills at any moment, and a killed fit leaves nothing running."""
import csv
import fcntl
import io
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
ROOT = os.path.dirname(TOOLS)
BIN = os.environ.get("BIDGP_BIN", os.path.join(ROOT, "build", "bidgp"))
BIN_DIR = os.path.dirname(BIN)
IRIS = os.path.join(ROOT, "examples", "iris")
TRAIN, TEST = os.path.join(IRIS, "iris-train.csv"), os.path.join(IRIS, "iris-test.csv")
ENV = dict(os.environ, BIDGP_BIN_DIR=BIN_DIR)
FAST = ["--seeds", "1", "--set", "numEpochs=20", "-j", "2", "--quiet", "--no-search"]
sys.path.insert(0, TOOLS)
sys.path.insert(0, HERE)
from bidgptools import cli, data, fileout, modeldir  # noqa: E402
from bidgptools.fit import runs as fit_runs  # noqa: E402
from bidgptools.fit.runs import failure_text  # noqa: E402
from scratch import Scratch, iris, load_tool  # noqa: E402


def tool(name, *args, **kw):
    return subprocess.run([sys.executable, os.path.join(TOOLS, name)] + list(args),
                          capture_output=True, text=True, env=ENV, timeout=120, **kw)


def fit(*args):
    return tool("bidgp-fit", *(list(args) + FAST))


def rows_of(text):
    return list(csv.reader(io.StringIO(text)))


def iris_rows(path):
    with open(path, newline="") as f:
        return list(csv.reader(f))


def write_rows(path, rows):
    with open(path, "w", newline="") as f:
        csv.writer(f).writerows(rows)
    return path


def running(marker):
    """The processes whose command line holds `marker` (a scratch path)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if marker.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def gone(marker, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not running(marker):
            return True
        time.sleep(0.05)
    return False


@unittest.skipUnless(os.path.exists(BIN), "bidgp is not built")
class PredictTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory()
        d = cls.d = cls._tmp.name
        train, test = iris_rows(TRAIN), iris_rows(TEST)
        # Header names that read as numbers; class names that need quoting in CSV.
        numbered = [["1", "2", "3", "4", "label"]]
        write_rows(os.path.join(d, "num-train.csv"), numbered + train[1:])
        write_rows(os.path.join(d, "num-test.csv"), numbered + test[1:])
        odd = {"setosa": "setosa, the flower", "versicolor": 'the "versicolor"',
               "virginica": "virginica"}
        write_rows(os.path.join(d, "odd-train.csv"), train[:1] + [r[:4] + [odd[r[4]]]
                                                                  for r in train[1:]])
        cls.odd_names = set(odd.values())
        for name, args in (("m", [TRAIN]), ("num", [os.path.join(d, "num-train.csv"),
                                                      "--header"]),
                           ("odd", [os.path.join(d, "odd-train.csv")])):
            r = fit(*(args + ["-o", os.path.join(d, name)]))
            assert r.returncode == 0, r.stderr
        cls.m = os.path.join(d, "m")
        cls.expected = tool("bidgp-fit", "predict", cls.m, TEST).stdout

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.d, name)

    def test_the_csv_layout_is_the_models(self):
        test = iris_rows(TEST)
        headerless = write_rows(self.path("num-nohead.csv"), test[1:])
        only_header = write_rows(self.path("only-header.csv"), test[:1])
        cases = [
            # (name, model, data, options, rows of predictions or an error)
            ("numbered header, given", "num", self.path("num-test.csv"), [], 51),
            ("numbered model, no header", "num", headerless, [], 51),
            ("no header, said so", "m", headerless, ["--no-header"], 51),
            ("a header line alone", "m", only_header, [], "holds a header line and no pattern"),
            ("a header line alone, numbered", "num", write_rows(
                self.path("num-only.csv"), [["1", "2", "3", "4", "label"]]), [],
             "holds a header line and no pattern"),
            ("a header said to be data", "m", TEST, ["--no-header"],
             "'sepal_length' is not a number"),
        ]
        for name, model, path, options, want in cases:
            with self.subTest(name):
                r = tool("bidgp-fit", "predict", self.path(model), path, *options)
                if isinstance(want, int):
                    self.assertEqual(r.returncode, 0, r.stderr)
                    got = rows_of(r.stdout)
                    self.assertEqual(got[0], ["class"])
                    self.assertEqual(len(got) - 1, want)
                else:
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertIn(want, r.stderr)
                    self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        # The numbered model's predictions are the same with and without the header line.
        a = tool("bidgp-fit", "predict", self.path("num"), self.path("num-test.csv")).stdout
        b = tool("bidgp-fit", "predict", self.path("num"), headerless).stdout
        self.assertEqual(a, b)

    def test_names_are_quoted(self):
        odd_test = write_rows(self.path("odd-test.csv"), iris_rows(TEST))
        r = tool("bidgp-fit", "predict", self.path("odd"), odd_test)
        self.assertEqual(r.returncode, 0, r.stderr)
        got = rows_of(r.stdout)
        self.assertEqual(len(got), 52)
        self.assertTrue(all(len(row) == 1 for row in got), got[:5])
        self.assertLessEqual({row[0] for row in got[1:]}, self.odd_names)
        self.assertIn("setosa, the flower", {row[0] for row in got[1:]})

    def test_outputs_it_will_not_write(self):
        m = self.m
        before = {}
        for n in ("model.txt", "ranges.txt", "classes.txt", "columns.json"):
            with open(os.path.join(m, n), "rb") as f:
                before[n] = f.read()
        data_copy = shutil.copy(TEST, self.path("data.csv"))
        cases = [
            (os.path.join(m, "model.txt"), "inside the model folder"),
            (os.path.join(m, "ranges.txt"), "inside the model folder"),
            (os.path.join(m, "new.csv"), "inside the model folder"),
            (os.path.join(m, "data", "..", "x.csv"), "inside the model folder"),
            (data_copy, "it is the input"),
        ]
        for out, error in cases:
            with self.subTest(out):
                r = tool("bidgp-fit", "predict", m, data_copy, "-o", out)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(error, r.stderr)
        for n, text in before.items():
            with open(os.path.join(m, n), "rb") as f:
                self.assertEqual(f.read(), text, n)
        self.assertFalse(os.path.exists(os.path.join(m, "new.csv")))
        with open(data_copy, "rb") as f, open(TEST, "rb") as g:
            self.assertEqual(f.read(), g.read())

    def test_pipes_are_read_once(self):
        def piped(args, path):
            with open(path) as f:
                return subprocess.run([sys.executable] + args, input=f.read(),
                                      capture_output=True, text=True, env=ENV, timeout=60)

        r = piped([os.path.join(TOOLS, "bidgp-fit"), "predict", self.m, "/dev/stdin"], TEST)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, self.expected)
        # bidgp-data import of a pipe: the detection's lines are not lost to the import.
        r = piped([os.path.join(TOOLS, "bidgp-data"), "import", "/dev/stdin", "-o",
                   self.path("p.txt"), "--classes", self.path("c.txt")], TRAIN)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("99 rows; delimiter ',' (detected); header yes (detected)", r.stdout)
        # A FIFO with a writer: read once too.
        fifo = self.path("fifo.csv")
        os.mkfifo(fifo)

        def feed():
            with open(fifo, "wb") as w, open(TEST, "rb") as f:
                w.write(f.read())

        writer = threading.Thread(target=feed)
        writer.start()
        r = tool("bidgp-fit", "predict", self.m, fifo)
        writer.join()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, self.expected)

    def test_a_token_without_end_on_a_pipe(self):
        """bidgp-predict copies a pipe with the line bound: a 4 MiB token is refused at 1 MiB."""
        p = subprocess.Popen([os.path.join(BIN_DIR, "bidgp-predict"),
                              os.path.join(self.m, "model.txt"), "/dev/stdin", "1"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        try:
            p.stdin.write(b"1" * (4 << 20))
            p.stdin.close()
        except BrokenPipeError:
            pass
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 1, err)
        self.assertIn(b"/dev/stdin: line 1 is longer than 1 MiB", err)
        r = subprocess.run([os.path.join(BIN_DIR, "bidgp-predict"),
                            os.path.join(self.m, "model.txt"), "/dev/null", "1"],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("/dev/null is a device, not a data file", r.stderr)

    def test_columns_records_it_refuses(self):
        def garbage(p):
            with open(p, "w") as f:
                f.write("garbage\n")

        def shape(p):
            with open(p, "w") as f:
                json.dump({"columns": 3}, f)

        cases = [
            ("garbage", garbage, "is not the JSON a fit writes"),
            ("the wrong shape", shape, "does not hold a training file's columns"),
            ("a FIFO", os.mkfifo, "is not a regular file"),
            ("a link to /dev/zero", lambda p: os.symlink("/dev/zero", p), "is not a regular file"),
        ]
        for name, make, error in cases:
            folder = self.path("cols-" + name.replace(" ", "-").replace("/", ""))
            shutil.copytree(self.m, folder, symlinks=True)
            os.unlink(os.path.join(folder, "columns.json"))
            make(os.path.join(folder, "columns.json"))
            for command in (["predict", folder, TEST], ["show", folder]):
                with self.subTest(name, command=command[0]):
                    r = tool("bidgp-fit", *command)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertNotIn("Traceback", r.stderr)
                    self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                    self.assertIn(os.path.join(folder, "columns.json") + " " + error, r.stderr)

    def test_show_and_predict_name_the_users_files(self):
        empty = self.path("empty")
        os.mkdir(empty)
        cases = [
            (["show", empty], "%s is not a model folder of bidgp-fit: it has no model.txt" % empty),
            (["show", self.path("none")], "is not a model folder of bidgp-fit: no such folder"),
            (["predict", empty, TEST], "%s is not a complete model folder" % empty),
        ]
        broken = self.path("broken")
        shutil.copytree(self.m, broken)
        with open(os.path.join(broken, "model.txt"), "a") as f:
            f.write("trailing words\n")
        cases.append((["predict", broken, TEST], os.path.join(broken, "model.txt")))
        for args, error in cases:
            with self.subTest(args[0], folder=os.path.basename(args[1])):
                r = tool("bidgp-fit", *args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(error, r.stderr)
                self.assertNotIn("bidgp-predict.", r.stderr)  # the private folder
                self.assertNotIn("bidgp-show.", r.stderr)


def hostile_solution():
    """Version 3 with no agents and a readout over none: every reader accepts it."""
    text = ("bidgp-solution 3\nnumFeatures 2\nnumEpochs 5\ncategories 2 0 1\nagents 0\n"
            "readout 2 0\n0.5\n-0.5\n")
    return text + "end 0 %08x\n" % zlib.crc32(text.encode())


@unittest.skipUnless(os.path.exists(BIN), "bidgp is not built")
class InputTest(Scratch):
    def test_inputs_refused_before_training(self):
        train = iris_rows(TRAIN)
        one = self.write("one.csv", "".join(",".join(r) + "\n" for r in train
                                             if r[4] in ("species", "setosa")))
        twice = self.write("twice.csv", "a,a,b,c,species\n" + "".join(
            ",".join(r) + "\n" for r in train[1:]))
        bad_test = self.write("bad-test.csv", "".join(
            ",".join(r).replace("setosa", "rose") + "\n" for r in iris_rows(TEST)))
        cases = [
            # (name, bidgp-fit arguments, exit status, error)
            ("one class", [one], 1, "one.csv holds one class (setosa): a classifier needs at "
                                    "least 2"),
            ("one class, no readout", [one, "--no-readout"], 1, "holds one class"),
            ("a repeated header name", [twice], 1, "the header names 'a' twice"),
            ("a test class the training lacks", [TRAIN, "--test", bad_test], 1,
             "class 'rose' is not in the classes of %s" % TRAIN),
            ("a seed beyond 32 bits", [TRAIN, "--base-seed", str(1 << 32)], 2,
             "the generator keeps 32 bits of a seed"),
            ("a negative seed", [TRAIN, "--base-seed", "-1"], 2, "seeds run from 0 to 4294967295"),
            ("seeds that run past 32 bits", [TRAIN, "--base-seed", str((1 << 32) - 2), "--seeds",
                                             "3"], 2, "(3 seeds from 4294967294 end at"),
            ("agents without end", [TRAIN, "--set", "numAgents=100000000"], 2,
             "--set numAgents=100000000: at most"),
        ]
        for name, args, status, error in cases:
            with self.subTest(name):
                r = tool("bidgp-fit", *(args + ["-o", self.path("m")] + FAST[2:]))
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertNotIn("Traceback", r.stderr)
                self.assertIn(error, r.stderr)
                if status == 1:
                    self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                    self.assertNotIn(".m.part", r.stderr)
                runs = self.path(".m.part/runs")
                self.assertEqual([n for n in os.listdir(runs) if n.endswith(".log")]
                                 if os.path.isdir(runs) else [], [], "trained before refusing")
        r = tool("bidgp-sweep", os.path.join(IRIS, "params.txt"), "--seeds",
                 "99999999999999999999", "--results", self.path("sweep"))
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("seed 99999999999999999999: the generator keeps 32 bits", r.stderr)

    def test_number_hints(self):
        cases = [
            ('"1,490"', "a thousands separator or a decimal comma: write 1490 or 1.490"),
            ('"1,490,000"', "a thousands separator: write 1490000"),
            ('"1,49"', "a decimal comma: write 1.49"),
        ]
        for field, hint in cases:
            with self.subTest(field):
                path = self.write("n.csv", "a;b;c\n%s;2;x\n3;4;y\n" % field.replace('"', ""))
                r = tool("bidgp-data", "import", path, "-o", self.path("p"), "--classes",
                         self.path("c"), "--delimiter", ";")
                self.assertOneLineError(r, 1, hint)

    def test_classes_files_with_crlf(self):
        path = self.write("c.txt", "bidgp-classes 1\r\n0\tbus\r\n1\tvan\r\n")
        self.assertEqual(data.read_classes(path), {0: "bus", 1: "van"})
        sol = self.write("z.sol", hostile_solution())
        r = subprocess.run([os.path.join(BIN_DIR, "bidgp-show"), sol, "--classes", path],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("bus", r.stdout)

    def test_a_readout_over_no_agents_is_shown(self):
        sol = self.write("z.sol", hostile_solution())
        r = subprocess.run([os.path.join(BIN_DIR, "bidgp-show"), sol], capture_output=True,
                           text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("solution: 0 agents", r.stdout)
        self.assertIn("bias", r.stdout)

    def test_names_that_turn_or_flood_a_line(self):
        turned, long_name = "evil\u202eesrever", "x" * 3000
        cases = [("a right-to-left override", turned, "evil<U+202E>esrever"),
                 ("a line separator", "a\u2028b", "a<U+2028>b"),
                 ("3000 characters", long_name, "...(3000 characters)")]
        for name, text, want in cases:
            with self.subTest(name):
                self.assertIn(want, cli.shown(text))
                self.assertLessEqual(len(cli.shown(text)), 100)
        rows = iris_rows(TRAIN)
        path = write_rows(self.path("names.csv"), rows[:1] + [
            r[:4] + [{"setosa": turned, "versicolor": long_name}.get(r[4], r[4])]
            for r in rows[1:]])
        r = fit(path, "-o", self.path("m"))
        self.assertEqual(r.returncode, 0, r.stderr)
        for line in r.stdout.splitlines():
            self.assertNotIn("\u202e", line)
            self.assertLess(len(line), 400, line[:100])
        self.assertIn("evil<U+202E>esrever:", r.stdout)
        r = tool("bidgp-fit", "show", self.path("m"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("\u202e", r.stdout)
        self.assertTrue(all(len(line) < 400 for line in r.stdout.splitlines()))

    def test_what_a_failed_run_said(self):
        runs = self.dir
        self.write("seed1.err", "")
        self.write("seed2.err", "error in file x.cpp: cannot generate that many agents\n\n")
        cases = [
            ("seed1", 137, "killed by SIGKILL, with no error line; its report: %s" %
             os.path.join(runs, "seed1.log")),
            ("seed1", 3, "exit status 3, with no error line"),
            ("seed2", 1, "cannot generate that many agents (%s)" % os.path.join(runs,
                                                                                "seed2.err")),
            ("seed3", None, "it never ended"),
        ]
        for name, status, want in cases:
            with self.subTest(name, status=status):
                self.assertIn(want, failure_text(runs, name, status))

    def test_binaries_at_once_answer_in_order_and_the_first_failure_is_told(self):
        sh = lambda text: ["sh", "-c", text]  # noqa: E731
        # More output than a pipe holds, the slower one first: each answer is its own.
        self.assertEqual(fit_runs.at_once([sh("sleep 0.3; seq 30000"), sh("echo two")]),
                         ["".join("%d\n" % i for i in range(1, 30001)), "two\n"])
        mark = os.path.join(self.dir, "still running")
        with self.assertRaisesRegex(cli.UserError, "^sh failed: first$"):
            fit_runs.at_once([sh("echo first >&2; exit 3"), sh("echo second >&2; exit 4"),
                              sh("sleep 1; touch '%s'" % mark)])
        time.sleep(1.5)
        self.assertFalse(os.path.exists(mark))  # the one still running was ended


# Builds the model folder argv[1] holding argv[3] as its model, killed with SIGKILL before
# step argv[2] of its commit (each rename and removal; -1: while the folder is built, -2: not
# killed).
KILLED_BUILD = """
import json, os, signal, sys
sys.path.insert(0, %r)
from bidgptools import modeldir
target, n, text = sys.argv[1], int(sys.argv[2]), sys.argv[3]
steps = [0]
def step(real):
    def call(*args, **kw):
        if steps[0] == n:
            os.kill(os.getpid(), signal.SIGKILL)
        steps[0] += 1
        return real(*args, **kw)
    return call
with modeldir.Build(target) as b:
    for name in ("model.txt", "ranges.txt"):
        with open(os.path.join(b.path, name), "w") as f:
            f.write(text)
    if n == -1:
        os.kill(os.getpid(), signal.SIGKILL)
    with open(os.path.join(b.path, "summary.json"), "w") as f:
        json.dump({"chosen": text}, f)
    os.rename, os.unlink, os.rmdir = step(os.rename), step(os.unlink), step(os.rmdir)
"""


def lock_free(path):
    """Whether no process holds the lock file `path`."""
    fd = os.open(path, os.O_RDWR)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False
    finally:
        os.close(fd)


def load_fit_command():
    return load_tool(os.path.join(TOOLS, "bidgp-fit"), "bidgp_fit_command")


@unittest.skipUnless(os.path.exists(BIN), "bidgp is not built")
class ModelFolderTest(Scratch):
    def model_bytes(self, folder):
        with open(os.path.join(folder, "model.txt"), "rb") as f:
            return f.read()

    def test_a_report_or_plot_that_cannot_be_written(self):
        """The fit fails before it puts its model in place; the old model stays whole."""
        m = self.path("m")
        r = fit(TRAIN, "-o", m)
        self.assertEqual(r.returncode, 0, r.stderr)
        old = self.model_bytes(m)
        command = load_fit_command()
        real = fileout.write_bytes
        for name in ("plot.png", "report.html"):
            with self.subTest(name):
                def full_disk(path, data, inputs=(), name=name):
                    if os.path.basename(path) == name:
                        raise fileout.OutputError("cannot write %s: No space left on device"
                                                  % path)
                    return real(path, data, inputs)

                a = command.fit_parser().parse_args([TRAIN, "-o", m, "--base-seed", "7"] +
                                                    FAST)
                a.parallel_args = []
                out = io.StringIO()
                with mock.patch.object(fileout, "write_bytes", full_disk), \
                        mock.patch("sys.stdout", out), mock.patch("sys.stderr", io.StringIO()):
                    with self.assertRaises(cli.UserError) as ctx:
                        command.pipeline.fit(a)
                self.assertIn("cannot write %s: No space left on device; %s is left as it was"
                              % (os.path.join(m, name), m), str(ctx.exception))
                self.assertNotIn(".m.part", str(ctx.exception))
                self.assertEqual(out.getvalue(), "")  # no summary of a model not in place
                self.assertEqual(self.model_bytes(m), old)
                self.assertFalse(os.path.exists(self.path(".m.old")))
        r = fit(TRAIN, "-o", m, "--base-seed", "7")  # and the next fit goes through
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotEqual(self.model_bytes(m), old)

    def test_a_picture_that_cannot_be_made_is_said_and_left_out(self):
        # The picture is drawn beside the report: the summary says it is not there.
        from bidgptools import plot
        m = self.path("m")
        a = load_fit_command().fit_parser().parse_args([TRAIN, "-o", m] + FAST)
        a.parallel_args = []
        err = io.StringIO()
        with mock.patch.object(plot, "plot", side_effect=ValueError("no fonts")), \
                mock.patch("sys.stdout", io.StringIO()), mock.patch("sys.stderr", err):
            load_fit_command().pipeline.fit(a)
        with open(os.path.join(m, "summary.json")) as f:
            self.assertIsNone(json.load(f)["plot"])
        self.assertFalse(os.path.exists(os.path.join(m, "plot.png")))
        self.assertTrue(os.path.exists(os.path.join(m, "report.html")))

    @unittest.skipIf(os.geteuid() == 0, "root writes a read-only folder")
    def test_a_read_only_model_folder_is_refused_before_training(self):
        m = self.path("m")
        r = fit(TRAIN, "-o", m)
        self.assertEqual(r.returncode, 0, r.stderr)
        old = self.model_bytes(m)
        os.chmod(m, 0o555)
        try:
            r = fit(TRAIN, "-o", m, "--base-seed", "7")
            self.assertOneLineError(r, 1, "%s is not writable: a fit replaces the folder whole" % m)
            self.assertEqual(self.model_bytes(m), old)
            self.assertFalse(os.path.exists(self.path(".m.old")))
            self.assertFalse(os.path.exists(self.path(".m.part/runs")))
        finally:
            os.chmod(m, 0o755)

    def test_kills_at_each_step_of_the_commit(self):
        """A real SIGKILL before each rename and removal of the commit (and while the folder
        is built): the next reader sees the old model or the new one, whole, and the next fit
        goes through and leaves nothing of either behind."""
        m = self.path("m")
        script = KILLED_BUILD % TOOLS
        for n in range(-1, 8):
            with self.subTest(step=n):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                r = subprocess.run([sys.executable, "-c", script, m, "-2", "old"],
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                r = subprocess.run([sys.executable, "-c", script, m, str(n), "new"],
                                   capture_output=True, text=True)
                killed = r.returncode == -signal.SIGKILL
                # Steps: the two renames, then the old folder's three files and itself.
                self.assertEqual(killed, n < 6, r.stderr)
                with modeldir.Reader(m) as reader:
                    got = reader.read("model.txt")
                    self.assertEqual(reader.read("ranges.txt"), got)  # one model's files
                self.assertEqual(got, b"old" if n <= 0 else b"new")
                r = subprocess.run([sys.executable, "-c", script, m, "-2", "next"],
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.model_bytes(m), b"next")
                self.assertEqual(sorted(os.listdir(self.dir)), [".m.lock", "m"])

    def test_a_kill_between_the_renames_is_mended_by_the_next_call(self):
        m = self.path("m")
        for name in ("m", "new"):
            r = fit(TRAIN, "-o", self.path(name), "--base-seed", "1" if name == "m" else "9")
            self.assertEqual(r.returncode, 0, r.stderr)
        old, new = self.model_bytes(m), self.model_bytes(self.path("new"))
        one = self.write("one.csv", "a,b,c,d,e\n1,2,3,4,x\n2,3,4,5,x\n3,4,5,6,x\n")

        def killed_between(with_part=True):
            # What a kill between the commit's renames leaves: .m.old, a whole .m.part, no m.
            for folder in (m, self.path(".m.part"), self.path(".m.old")):
                shutil.rmtree(folder, ignore_errors=True)
            shutil.copytree(self.path("m-kept"), self.path(".m.old"))
            if with_part:
                shutil.copytree(self.path("new"), self.path(".m.part"))

        shutil.copytree(m, self.path("m-kept"))
        cases = [
            # (the next call, whether .part was whole, the model after it)
            (["predict", m, TEST], True, new),
            (["show", m], True, new),
            (["predict", m, TEST], False, old),
            ([one, "-o", m] + FAST, True, new),  # a fit that refuses its input
            ([one, "-o", m] + FAST, False, old),
        ]
        for args, with_part, want in cases:
            with self.subTest(args[0], part=with_part):
                killed_between(with_part)
                r = tool("bidgp-fit", *args)
                if args[0] in ("predict", "show"):
                    self.assertEqual(r.returncode, 0, r.stderr)
                else:
                    self.assertIn("holds one class", r.stderr)
                self.assertEqual(self.model_bytes(m), want)
                self.assertFalse(os.path.exists(self.path(".m.old")))

    def test_kills_at_any_moment_leave_a_whole_model(self):
        m = self.path("m")
        r = fit(TRAIN, "-o", m)
        self.assertEqual(r.returncode, 0, r.stderr)
        start = time.monotonic()
        r = fit(TRAIN, "-o", self.path("timing"), "--base-seed", "3")
        took = time.monotonic() - start
        rng = random.Random(34)
        for round_no in range(6):
            with self.subTest(round=round_no):
                p = subprocess.Popen([sys.executable, os.path.join(TOOLS, "bidgp-fit"), TRAIN,
                                      "-o", m, "--base-seed", str(10 + round_no)] + FAST,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=ENV)
                time.sleep(rng.uniform(0.05, took))
                # Not through pipes: their reader would wait for every child that holds them.
                p.send_signal(signal.SIGKILL)
                p.wait()
                self.assertTrue(gone(self.path(".m.part")), "runs live on")
                r = tool("bidgp-fit", "predict", m, TEST)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(len(rows_of(r.stdout)), 52)
        r = fit(TRAIN, "-o", m, "--base-seed", "99")
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_a_fit_killed_while_its_readout_workers_run_frees_its_folder(self):
        """The readout's fold fits run in processes forked from the fit, which hold its
        descriptors and so its folder's lock: a kill -9 of the fit takes them with it, and the
        folder is free for the next fit at once, not when they have finished."""
        rng = random.Random(8)
        rows = [["f%d" % k for k in range(24)] + ["label"]]
        for i in range(900):
            c = i % 6
            rows.append(["%.4f" % (rng.gauss(0, 1) + (c if k % 6 == c else 0))
                         for k in range(24)] + ["c%d" % c])
        train = write_rows(self.path("six.csv"), rows)
        m = self.path("m")
        p = subprocess.Popen([sys.executable, os.path.join(TOOLS, "bidgp-fit"), train, "-o", m,
                              "--seeds", "3", "--set", "numEpochs=60", "-j", "4", "--no-search"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=ENV)

        def workers():
            """The fit's children forked from it (its own command line), not its tools'."""
            out = []
            for pid in os.listdir("/proc"):
                try:
                    with open("/proc/%s/stat" % pid) as f:
                        ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        cmd = f.read()
                except (OSError, ValueError, IndexError):
                    continue
                if ppid == p.pid and b"bidgp-fit" in cmd:
                    out.append(pid)
            return out

        deadline = time.monotonic() + 100
        while not workers() and p.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertTrue(workers(), "the fit ended before its readout's workers were seen")
        p.send_signal(signal.SIGKILL)
        p.wait()
        lock = os.open(self.path(".m.lock"), os.O_RDWR)
        try:
            deadline, free = time.monotonic() + 2, False
            while not free and time.monotonic() < deadline:
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    free = True
                except BlockingIOError:
                    time.sleep(0.02)
        finally:
            os.close(lock)
        self.assertTrue(free, "the readout's workers outlive the fit, holding its lock")

    def test_a_killed_fit_or_sweep_leaves_nothing_running(self):
        m, results = self.path("m"), self.path("results")
        params = iris(self.dir, 100000)
        cases = [
            # (the command, what its runs' command lines hold, its lock, the next command)
            ([os.path.join(TOOLS, "bidgp-fit"), TRAIN, "-o", m, "--seeds", "3", "-j", "3",
              "--set", "numEpochs=100000", "--quiet", "--no-search"], self.path(".m.part"),
             self.path(".m.lock"), ["bidgp-fit", TRAIN, "-o", m] + FAST),
            ([os.path.join(TOOLS, "bidgp-sweep"), params, "--seeds", "1", "2", "3", "--results",
              results, "--bin", BIN], results, os.path.join(results, ".lock"),
             ["bidgp-sweep", params, "--seeds", "4", "--results", results, "--bin", BIN,
              "--grid", "numEpochs=5"]),
        ]
        for command, marker, lock, after in cases:
            for round_no, moment in enumerate((0.8, 1.5, 2.5)):
                with self.subTest(os.path.basename(command[0]), round=round_no, moment=moment):
                    p = subprocess.Popen([sys.executable] + command, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, env=ENV)
                    deadline = time.monotonic() + 30
                    while not running(BIN + "\0" + marker) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    time.sleep(moment)
                    self.assertTrue(running(marker), "no run started")
                    # Not through pipes: their reader would wait for every child holding them.
                    p.send_signal(signal.SIGKILL)
                    p.wait()
                    # The runs hold the folder's lock until the last of them has ended.
                    deadline = time.monotonic() + 15
                    while running(marker) and time.monotonic() < deadline:
                        if lock_free(lock):
                            self.assertEqual(running(marker), [],
                                             "the lock is free while runs live on")
                        time.sleep(0.01)
                    self.assertTrue(gone(marker), "runs live on after the kill")
                    # The lock went with the last of them: the next call may start.
                    r = tool(*after)
                    self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == "__main__":
    unittest.main()
