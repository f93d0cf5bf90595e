"""The model folder as a unit: which targets a fit may replace, that a failed or interrupted fit
leaves the old model whole, one writer at a time, and readers that see one model whole."""
import json
import os
import subprocess
import sys
import threading
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
ROOT = os.path.dirname(os.path.abspath(TOOLS))
BIN = os.environ.get("BIDGP_BIN", os.path.join(ROOT, "build", "bidgp"))
IRIS = os.path.join(ROOT, "examples", "iris", "iris-train.csv")
sys.path.insert(0, TOOLS)
from bidgptools import folderlock, modeldir  # noqa: E402
from bidgptools.cli import UserError  # noqa: E402
from scratch import Scratch  # noqa: E402


def make_model(folder, tag):
    os.makedirs(os.path.join(folder, "runs"), exist_ok=True)
    for name in ("model.txt", "ranges.txt", "classes.txt", "runs/seed1.log"):
        with open(os.path.join(folder, name), "w") as f:
            f.write(tag + "\n")
    with open(os.path.join(folder, "summary.json"), "w") as f:
        json.dump({"chosen": tag}, f)


def tag_of(folder):
    with open(os.path.join(folder, "model.txt")) as f:
        return f.read().strip()


class TargetTest(Scratch):
    def test_which_targets_a_fit_replaces(self):
        def unrelated(t):
            os.mkdir(t)
            with open(os.path.join(t, "model.txt"), "w") as f:
                f.write("someone else's\n")

        def plain_file(t):
            with open(t, "w") as f:
                f.write("x\n")

        def holds_input(t):
            make_model(t, "old")

        def foreign_summary(t):
            make_model(t, "x")
            with open(os.path.join(t, "summary.json"), "w") as f:
                f.write("[1]")

        cases = [
            # (name, prepare, force, inputs, refusal or None)
            ("missing", lambda t: None, False, [], None),
            ("empty folder", os.mkdir, False, [], None),
            ("a model folder", lambda t: make_model(t, "old"), False, [], None),
            ("unrelated folder", unrelated, False, [], "is not a model folder of bidgp-fit"),
            ("unrelated, forced", unrelated, True, [], None),
            ("a summary that is no fit's", foreign_summary, False, [], "is not a model folder"),
            ("a plain file", plain_file, False, [], "exists and is not a folder"),
            ("a plain file, forced", plain_file, True, [], "exists and is not a folder"),
            ("holds the training file", holds_input, False, ["runs/seed1.log"],
             "is inside the model folder"),
            ("holds the training file, forced", holds_input, True, ["runs/seed1.log"],
             "is inside the model folder"),
        ]
        for i, (name, prepare, force, inputs, refusal) in enumerate(cases):
            with self.subTest(name):
                target = self.path("m%d" % i)
                prepare(target)
                before = sorted(os.listdir(target)) if os.path.isdir(target) else None
                inputs = [os.path.join(target, p) for p in inputs]
                if refusal:
                    with self.assertRaises(UserError) as cm:
                        with modeldir.Build(target, force, inputs) as b:
                            make_model(b.path, "new")
                    self.assertIn(refusal, str(cm.exception))
                    if before is not None:
                        self.assertEqual(sorted(os.listdir(target)), before)
                    self.assertFalse(os.path.exists(self.path(".m%d.part" % i)))
                else:
                    with modeldir.Build(target, force, inputs) as b:
                        make_model(b.path, "new")
                    self.assertEqual(tag_of(target), "new")
                    self.assertEqual(sorted(os.listdir(target)),
                                     ["classes.txt", "model.txt", "ranges.txt", "runs",
                                      "summary.json"])
                    self.assertEqual(sorted(n for n in os.listdir(self.dir)
                                            if n.startswith(".m%d." % i)), [".m%d.lock" % i])

    def test_a_failed_or_interrupted_fit_keeps_the_old_model(self):
        for kind, part_kept in ((UserError, True), (KeyboardInterrupt, False),
                                (OSError, False)):
            with self.subTest(kind.__name__):
                target = self.path("m" + kind.__name__)
                make_model(target, "old")
                with open(os.path.join(target, "runs", "stale.log"), "w") as f:
                    f.write("from an older fit\n")
                with self.assertRaises(kind):
                    with modeldir.Build(target) as b:
                        make_model(b.path, "new")  # ranges and classes already the new set's
                        raise kind("stopped")
                self.assertEqual(tag_of(target), "old")
                for name in ("ranges.txt", "classes.txt"):
                    with open(os.path.join(target, name)) as f:
                        self.assertEqual(f.read(), "old\n")
                part = self.path(".m%s.part" % kind.__name__)
                self.assertEqual(os.path.isdir(part), part_kept)
                # The next fit starts afresh: no old run stays in runs/.
                with modeldir.Build(target) as b:
                    make_model(b.path, "new")
                self.assertEqual(os.listdir(os.path.join(target, "runs")), ["seed1.log"])
                self.assertFalse(os.path.exists(part))

    def test_one_writer_at_a_time(self):
        target = self.path("m")
        make_model(target, "old")
        with modeldir.Build(target) as first:
            make_model(first.path, "first")
            with self.assertRaises(folderlock.FolderBusy) as cm:
                with modeldir.Build(target):
                    pass
            self.assertIn("is being written by another bidgp-fit (process %d)" % os.getpid(),
                          str(cm.exception))
            self.assertTrue(os.path.isdir(first.path))  # the refused one touched nothing
        self.assertEqual(tag_of(target), "first")
        with modeldir.Build(target) as b:  # free again
            make_model(b.path, "second")
        self.assertEqual(tag_of(target), "second")


class ReaderTest(Scratch):
    def test_a_reader_sees_one_model_whole_while_fits_replace_it(self):
        target = self.path("m")
        make_model(target, "0")
        seen, errors, stop = [], [], threading.Event()

        def read():
            while not stop.is_set():
                try:
                    with modeldir.Reader(target) as r:
                        a = r.read("model.txt")
                        b = r.read("classes.txt")
                    seen.append((a, b))
                except Exception as err:
                    errors.append(err)

        readers = [threading.Thread(target=read) for _ in range(3)]
        for t in readers:
            t.start()
        try:
            for n in range(1, 40):
                with modeldir.Build(target) as b:
                    make_model(b.path, str(n))
        finally:
            stop.set()
            for t in readers:
                t.join()
        self.assertEqual(errors, [])
        self.assertTrue(seen)
        self.assertEqual([s for s in seen if s[0] != s[1]], [])
        self.assertEqual(tag_of(target), "39")

    def test_what_a_reader_refuses(self):
        target = self.path("m")
        make_model(target, "x")
        os.mkfifo(os.path.join(target, "fifo"))
        with modeldir.Reader(target) as r:
            self.assertEqual(r.read("model.txt"), b"x\n")
            for name, refusal in (("nothing.txt", "is not a model folder of bidgp-fit: no "
                                                  "nothing.txt"),
                                  ("fifo", "is not a regular file")):
                with self.assertRaises(UserError) as cm:
                    r.read(name)
                self.assertIn(refusal, str(cm.exception))
            with self.assertRaises(UserError) as cm:
                r.read("model.txt", limit=1)
            self.assertIn("larger than 1 bytes", str(cm.exception))
        with self.assertRaises(UserError):
            with modeldir.Reader(self.path("none")):
                pass


def bidgp_fit(*args):
    """Starts the real bidgp-fit, tiny runs; a Popen with text pipes."""
    env = dict(os.environ, BIDGP_BIN_DIR=os.path.dirname(BIN))
    return subprocess.Popen([sys.executable, os.path.join(TOOLS, "bidgp-fit")] + list(args) +
                            ["--seeds", "2", "-j", "2", "--set", "numEpochs=3", "--no-search",
                             "--quiet"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=env)


@unittest.skipUnless(os.path.exists(BIN), "bidgp is not built")
class FitTest(Scratch):
    def test_refits_into_one_folder(self):
        model = self.path("m")
        p = bidgp_fit(IRIS, "-o", model)
        out, err = p.communicate()
        self.assertEqual(p.returncode, 0, err)
        with open(os.path.join(model, "data", "train.txt"), "rb") as f:
            scaled = f.read()
        cases = [
            # (arguments, exit status, refusal)
            ([os.path.join(model, "data", "train.txt"), "--num-features", "4", "-o", model], 1,
             "is inside the model folder"),
            ([IRIS, "--test", os.path.join(model, "data", "train.txt"), "-o", model], 1,
             "is inside the model folder"),
            ([IRIS, "-o", os.path.join(model, "runs")], 1, "is not a model folder of bidgp-fit"),
            ([IRIS, "-o", os.path.join(model, "model.txt")], 1, "exists and is not a folder"),
            ([IRIS, "-o", model], 0, None),
        ]
        for args, status, refusal in cases:
            with self.subTest(args[-1]):
                p = bidgp_fit(*args)
                out, err = p.communicate()
                self.assertEqual(p.returncode, status, err)
                if refusal:
                    self.assertIn(refusal, err)
                    self.assertEqual(len(err.strip().splitlines()), 1, err)
                with open(os.path.join(model, "data", "train.txt"), "rb") as f:
                    self.assertEqual(f.read(), scaled)
                self.assertTrue(modeldir.is_model_dir(model))

    def test_two_fits_at_once_into_one_folder(self):
        model = self.path("m")
        for round_no in range(3):
            with self.subTest(round=round_no):
                fits = [bidgp_fit(IRIS, "-o", model) for _ in range(2)]
                ends = [(p.wait(), p.stdout.read(), p.stderr.read()) for p in fits]
                for p in fits:
                    p.stdout.close()
                    p.stderr.close()
                statuses = sorted(e[0] for e in ends)
                # Both may succeed one after the other; never both at once into one folder.
                refused = [e for e in ends if e[0] != 0]
                self.assertIn(statuses, ([0, 0], [0, 1]), ends)
                for e in refused:
                    self.assertIn("is being written by another bidgp-fit", e[2])
                self.assertTrue(modeldir.is_model_dir(model))
                runs = sorted(os.listdir(os.path.join(model, "runs")))
                self.assertEqual([r for r in runs if r.endswith(".log") and "prune" not in r],
                                 ["seed1.log", "seed2.log"])


if __name__ == "__main__":
    unittest.main()
