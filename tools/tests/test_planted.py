"""Faults that once got through every test, each tested where it would show: the fit's choice
of seed or ensemble through its caller, the placement's discrete columns, the order of fsync
and rename in the tools' writes, the same-file checks against real links and copies, and
labels other than 0..K-1 in bidgp-predict, by the highest bid and by a readout, and the refit
race, each of its two moments brought about on purpose."""
import os
import random
import subprocess
import sys
import tempfile
import threading
import unittest
from unittest import mock

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
ROOT = os.path.dirname(TOOLS)
BIN_DIR = os.environ.get("BIDGP_BIN_DIR", os.path.join(ROOT, "build"))
sys.path[:0] = [TOOLS, HERE]

from bidgptools import core, fileout, modeldir, solution  # noqa: E402
from bidgptools.fit import features, readout, strategy  # noqa: E402
from bidgptools.cli import UserError  # noqa: E402
from test_modeldir import make_model, tag_of  # noqa: E402


class HitsBackend:
    """Classifiers by name; each predicts the labels it was given, pruning and merging keep the
    predictions unless `after` names the result's own."""

    def __init__(self, preds, after=None):
        self.preds = dict(preds)
        self.after = after or {}

    def solution(self, model):
        return solution.of(1, 1, [0, 1], [(1, 0, 0, [5]), (2, 1, 0, [5])])

    def prune(self, model, data, start, name):
        self.preds[name] = self.after.get(name, self.preds[model])
        return name

    def merge(self, models, name):
        self.preds[name] = self.preds[models[0]]
        return name

    def winners(self, model, data):
        return self.preds[model]


class FitSettingTest(unittest.TestCase):
    def test_the_union_replaces_the_best_seed_only_with_more_training_hits(self):
        labels = [0, 0, 1, 1, 1]
        best = [0, 0, 1, 1, 0]  # 4 hits; the other seed has 3
        for union, kept in (([0, 0, 1, 1, 1], "ensemble of 2 seeds"),  # 5 hits
                            ([0, 1, 1, 1, 0], "seed 1"),  # 3 hits
                            ([1, 0, 1, 1, 1], "seed 1")):  # 4 hits: a tie keeps the seed
            with self.subTest(union=union):
                be = HitsBackend({"s1": best, "s2": [0, 0, 1, 0, 0]}, {"union.pruned": union})
                o = strategy.fit_setting(be, "", [(1, "s1", "s1"), (2, "s2", "s2")],
                                         ([[0.0]] * 5, labels), labels, report=lambda line: None)
                self.assertEqual(o["name"], kept)
                self.assertEqual(be.preds[o["chosen"]], union if kept.startswith("ens") else best)


class PlacementTest(unittest.TestCase):
    def test_two_valued_columns_are_estimated_as_discrete(self):
        rng = np.random.RandomState(0)
        y = np.arange(200) % 2
        X = np.column_stack([rng.rand(200) for _ in range(4)] +
                            [(rng.rand(200) < 0.5).astype(float), 3.0 * y, np.full(200, 7.0)])
        seen = {}
        from sklearn import feature_selection
        real = feature_selection.mutual_info_classif

        def spy(X, y, discrete_features, **kw):
            seen["discrete"] = list(discrete_features)
            return real(X, y, discrete_features=discrete_features, **kw)

        with mock.patch.object(feature_selection, "mutual_info_classif", spy):
            columns = features.place_features(X, y, limit=3)
        self.assertEqual(seen["discrete"], [False] * 4 + [True, True, True])
        self.assertEqual(columns[0], 5)  # the class itself, in two values


class WriteOrderTest(unittest.TestCase):
    def test_every_write_is_synced_before_its_rename(self):
        events = []
        real_fsync, real_replace = os.fsync, os.replace

        def fsync(fd):
            events.append(("fsync", os.readlink("/proc/self/fd/%d" % fd)))
            return real_fsync(fd)

        def replace(src, dst):
            events.append(("replace", os.path.abspath(src)))
            return real_replace(src, dst)

        with tempfile.TemporaryDirectory() as d, \
                mock.patch.object(os, "fsync", fsync), mock.patch.object(os, "replace", replace):
            for name in ("a.txt", "a.txt", "b.csv"):  # a new file, a replaced one, another
                events.clear()
                fileout.write_text(os.path.join(d, name), "x\n")
                renamed = [e[1] for e in events if e[0] == "replace"]
                self.assertEqual(len(renamed), 1, events)
                self.assertIn(("fsync", renamed[0]), events)
                self.assertLess(events.index(("fsync", renamed[0])),
                                events.index(("replace", renamed[0])), events)


class SameFileTest(unittest.TestCase):
    def test_output_that_is_an_input_by_link_is_refused_and_a_copy_is_not(self):
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "in.csv")
            with open(src, "w") as f:
                f.write("a\n")
            os.symlink(src, os.path.join(d, "sym.csv"))
            os.link(src, os.path.join(d, "hard.csv"))
            with open(os.path.join(d, "copy.csv"), "w") as f:
                f.write("a\n")
            for name, refused in (("sym.csv", True), ("hard.csv", True), ("in.csv", True),
                                  ("copy.csv", False), ("new.csv", False)):
                with self.subTest(name):
                    target = os.path.join(d, name)
                    if refused:
                        with self.assertRaisesRegex(fileout.OutputError, "it is the input"):
                            fileout.check_target(target, [src])
                    else:
                        self.assertEqual(fileout.check_target(target, [src]),
                                         os.path.realpath(target))

    def test_inputs_inside_the_model_folder_by_any_path_are_refused(self):
        with tempfile.TemporaryDirectory() as d:
            model = os.path.join(d, "m")
            os.mkdir(model)
            inside = os.path.join(model, "train.csv")
            with open(inside, "w") as f:
                f.write("a\n")
            os.symlink(inside, os.path.join(d, "link.csv"))  # a link to a file in it
            os.symlink(model, os.path.join(d, "mlink"))  # the folder by another name
            with open(os.path.join(d, "copy.csv"), "w") as f:
                f.write("a\n")
            os.link(inside, os.path.join(d, "hard.csv"))  # keeps its data when m goes
            for name, refused in (("m/train.csv", True), ("link.csv", True),
                                  ("mlink/train.csv", True), ("copy.csv", False),
                                  ("hard.csv", False)):
                with self.subTest(name):
                    build = lambda: modeldir.Build(model, force=True,  # noqa: E731
                                                   inputs=[os.path.join(d, name)])
                    if refused:
                        with self.assertRaisesRegex(UserError, "inside the model folder"):
                            build()
                    else:
                        self.assertEqual(build().target, os.path.realpath(model))


class RefitRaceTest(unittest.TestCase):
    """A reader and a refit of the same model folder, at the two moments a refit can meet a
    reader: the folder replaced between the reader's open and its lock, and the target missing
    between the refit's two renames. The reader must read the new model whole."""

    def test_folder_replaced_between_open_and_lock(self):
        real_flock = modeldir.fcntl.flock
        with tempfile.TemporaryDirectory() as d:
            target = os.path.join(d, "m")
            make_model(target, "old")
            refits = []

            def flock(fd, op):
                if op == modeldir.fcntl.LOCK_SH and not refits:  # the reader's lock, once
                    refits.append(1)
                    with modeldir.Build(target) as b:
                        make_model(b.path, "new")
                return real_flock(fd, op)

            with mock.patch.object(modeldir.fcntl, "flock", flock):
                with modeldir.Reader(target) as r:
                    got = (r.read("model.txt"), r.read("classes.txt"))
            self.assertEqual(refits, [1])
            self.assertEqual(got, (b"new\n", b"new\n"))

    def test_target_missing_between_the_renames(self):
        real_rename, real_sleep = os.rename, modeldir.time.sleep
        with tempfile.TemporaryDirectory() as d:
            target = os.path.join(d, "m")
            make_model(target, "old")
            missed, got = threading.Event(), []

            def sleep(seconds):  # the reader looks again: it found no folder
                missed.set()
                real_sleep(seconds)

            def read():
                try:
                    with modeldir.Reader(target) as r:
                        got.append((r.read("model.txt"), r.read("classes.txt")))
                except UserError as err:
                    got.append(str(err))
                    missed.set()

            def rename(src, dst):
                if dst == os.path.realpath(target):  # the second rename: the target is missing
                    reader = threading.Thread(target=read)
                    reader.start()
                    self.assertTrue(missed.wait(10))
                    real_rename(src, dst)
                    reader.join()
                else:
                    real_rename(src, dst)

            with mock.patch.object(modeldir.time, "sleep", sleep), \
                    mock.patch.object(os, "rename", rename):
                with modeldir.Build(target) as b:
                    make_model(b.path, "new")
            self.assertEqual(got, [(b"new\n", b"new\n")])
            self.assertEqual(tag_of(target), "new")


def predict(args):
    return subprocess.run([os.path.join(BIN_DIR, "bidgp-predict")] + args, capture_output=True,
                          text=True)


@unittest.skipUnless(os.path.exists(os.path.join(BIN_DIR, "bidgp-predict")),
                     "bidgp-predict is not built")
class PredictLabelsTest(unittest.TestCase):
    def test_labels_other_than_the_class_indices_come_back_as_themselves(self):
        """Negative labels, labels with gaps and the int range's ends: bidgp-predict names the
        winner by its label, by the highest bid and by a readout learned on its bids, on
        labelled patterns and on features only."""
        rng = random.Random(5)
        for labels in ([-3, 5, 1000], [2, 7], [-(2 ** 31), 0, 2 ** 31 - 1]):
            with self.subTest(labels=labels), tempfile.TemporaryDirectory() as d:
                K = len(labels)
                agents = [(i, labels[i % K], 0, [rng.randrange(8192) for _ in range(6)])
                          for i in range(10 * K)]
                sol = solution.of(2, 0, sorted(labels), agents)
                model = os.path.join(d, "m.txt")
                X = np.array([[rng.random(), rng.random()] for _ in range(200)])
                y = np.array(labels)[(X[:, 0] * K).astype(int).clip(0, K - 1)]
                files = {"labelled": os.path.join(d, "p.txt"), "features": os.path.join(d, "f.txt")}
                with open(files["labelled"], "w") as f:
                    f.writelines("%.10g %.10g %d\n" % (a, b, c) for (a, b), c in zip(X, y))
                with open(files["features"], "w") as f:
                    f.writelines("%.10g %.10g\n" % (a, b) for a, b in X)

                def named():
                    out = {}
                    for kind, path in files.items():
                        r = predict([model, path, "200"] + (["--no-labels"] if kind == "features"
                                                            else []))
                        self.assertEqual(r.returncode, 0, r.stderr)
                        out[kind] = [int(line.split()[1]) for line in r.stdout.splitlines()[:200]]
                    self.assertEqual(out["labelled"], out["features"])
                    return out["labelled"]

                with open(model, "w") as f:
                    f.write(solution.text(sol))
                self.assertLessEqual(set(named()), set(labels))
                r = predict([model, files["labelled"], "200", "--bids"])
                B = np.array([line.split() for line in r.stdout.splitlines()], dtype=float)
                biases, weights = readout.fit(B, y, sol.categories, (10.0, None))
                sol.set_readout(biases, weights)
                with open(model, "w") as f:
                    f.write(solution.text(sol))
                ours = core.module().readout_scores(np.array(biases), np.array(weights),
                                                    B).argmax(axis=1)
                self.assertEqual(named(), [sol.categories[i] for i in ours])


if __name__ == "__main__":
    unittest.main()
