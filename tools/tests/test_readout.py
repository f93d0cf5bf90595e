"""Tests of the readout model kind on the tools' side: the solution file's reader and writer
against the library's, feature placement, the readout's learning against the library's winner
rule, and a fit of a set wider than a program can address."""
import json
import os
import random
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
ROOT = os.path.dirname(TOOLS)
BIN = os.environ.get("BIDGP_BIN", os.path.join(ROOT, "build", "bidgp"))
BIN_DIR = os.path.dirname(BIN)
sys.path.insert(0, TOOLS)

from bidgptools import core, solution  # noqa: E402
from bidgptools.fit import features, readout, strategy, threadshare  # noqa: E402
from bidgptools.cli import UserError  # noqa: E402

V2 = solution.text(solution.of(2, 5, [0, 1, 7], [(10, 0, 0, [5]), (11, 7, 3, [5, 6]),
                                                   (12, 1, 4, [1, 8191, 300])]))


def with_readout(sol):
    sol.set_inputs(4, [3, 1])
    sol.set_readout(np.array([0.5, -1.25, 1e-300]),
                    np.array([[0.1, 0.2, 0.3], [1 / 3, -2.0, 0.0], [0.0, 0.0, 1e10]]))
    return sol


def predict(args, cwd=None):
    return subprocess.run([os.path.join(BIN_DIR, "bidgp-predict")] + args, capture_output=True,
                          text=True, cwd=cwd)


class SolutionFileTest(unittest.TestCase):
    def test_round_trips(self):
        self.assertTrue(V2.startswith("bidgp-solution 2\n"))
        self.assertEqual(solution.text(solution.parse(V2)), V2)
        v3 = solution.text(with_readout(solution.parse(V2)))
        self.assertTrue(v3.startswith("bidgp-solution 3\n"))
        back = solution.parse(v3)
        self.assertEqual((back.inputs()[0], list(back.inputs()[1])), (4, [3, 1]))
        self.assertEqual(back.readout()[1][1][0], 1 / 3)  # %.17g keeps every bit
        self.assertEqual(solution.text(back), v3)

    def test_bad_files_are_refused(self):
        v3 = solution.text(with_readout(solution.parse(V2)))
        body = v3[:v3.rindex("end ")]

        def sealed(text):  # a body with a correct end line, so that only its content is wrong
            import zlib
            return text + "end 3 %08x\n" % (zlib.crc32(text.encode()) & 0xffffffff)

        self.assertIn(" 10000000000\n", body)
        cases = [
            ("cut", v3[:-5], "cut short"),
            ("flipped byte", v3.replace("0.5", "0.6", 1), "damaged"),
            ("column beyond the width", sealed(body.replace("inputs 4 3 1", "inputs 4 4 1")), "bad"),
            ("repeated column", sealed(body.replace("inputs 4 3 1", "inputs 4 3 3")), "bad"),
            ("readout of other classes", sealed(body.replace("readout 3 3", "readout 2 3")), "bad"),
            ("a weight short", sealed(body.rstrip("\n").rsplit(" ", 1)[0] + "\n"), "bad"),
            ("not finite", sealed(body.replace("10000000000", "nan")), "bad"),
            ("repeated id", sealed(body.replace("\n12 1 4", "\n11 1 4")), "repeated agent id"),
            ("unknown action", sealed(body.replace("\n12 1 4", "\n12 2 4")), "bad"),
            ("instruction too wide", sealed(body.replace("8191", "8192")), "bad"),
            ("version 2 with a readout", sealed(body.replace("bidgp-solution 3",
                                                             "bidgp-solution 2")), "bad"),
            ("version 3 with neither part", sealed(body[:body.index("inputs ")]), "bad"),
            ("the parts in the wrong order", sealed(
                body[:body.index("inputs ")] + body[body.index("readout "):] +
                body[body.index("inputs "):body.index("readout ")]), "bad"),
        ]
        with tempfile.TemporaryDirectory() as d:
            for name, text, why in cases:
                with self.assertRaises(UserError, msg=name) as err:
                    solution.parse(text, "m.txt")
                self.assertIn(why, str(err.exception), name)
                if os.path.exists(BIN):  # the library's reader refuses the same files
                    path = os.path.join(d, "m.txt")
                    with open(path, "w") as f:
                        f.write(text)
                    r = subprocess.run([os.path.join(BIN_DIR, "bidgp-show"), path],
                                       capture_output=True, text=True)
                    self.assertNotEqual(r.returncode, 0, name)

    @unittest.skipUnless(os.path.exists(BIN), "bidgp is not built")
    def test_the_library_reads_what_python_writes(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "m.txt")
            with open(path, "w") as f:
                f.write(solution.text(with_readout(solution.parse(V2))))
            r = subprocess.run([os.path.join(BIN_DIR, "bidgp-show"), path], capture_output=True,
                               text=True)
            self.assertEqual(r.returncode, 0, r.stderr)


class PlacementTest(unittest.TestCase):
    def test_informative_columns_beyond_64_come_first(self):
        rng = np.random.RandomState(1)
        y = rng.randint(0, 3, 300)
        X = rng.rand(300, 100)
        X[:, 90] = y + 0.1 * rng.rand(300)        # the class itself
        X[:, 70] = (y == 2).astype(float)          # a binary code of one class
        cols = features.place_features(X, y)
        self.assertEqual(len(cols), 64)
        self.assertEqual(len(set(cols)), 64)
        self.assertEqual(set(cols[:2]), {90, 70})
        self.assertIsNone(features.place_features(X[:, :64], y))
        self.assertEqual(features.apply_inputs(X, cols)[:, 0].tolist(), X[:, cols[0]].tolist())


class ReadoutTest(unittest.TestCase):
    def test_sample_keeps_small_classes_whole(self):
        y = np.array([0] * 5000 + [1] * 10 + [2] * 2)
        idx = readout.sample(y, 600)
        self.assertEqual(list(idx), sorted(set(idx)))
        self.assertEqual(np.sum(y[idx] == 1), 10)
        self.assertEqual(np.sum(y[idx] == 2), 2)
        self.assertLess(len(idx), 700)
        self.assertEqual(len(readout.sample(y, 10 ** 6)), len(y))

    def test_the_larger_sample_stays_within_the_work_of_shuttles(self):
        for agents, classes, patterns in [(355, 7, 20000), (360, 7, 20000), (720, 7, 10000),
                                          (4581, 26, 6000), (1, 2, 20000), (0, 2, 20000)]:
            self.assertEqual(readout.fit_patterns(agents, classes), patterns, (agents, classes))

    def test_the_agents_whose_bids_vary_most_are_kept_in_their_order(self):
        B = np.array([[0.5, 0.1, 0.9, 0.3, 0.2],
                      [0.5, 0.9, 0.1, 0.3, 0.4],
                      [0.5, 0.1, 0.9, 0.3, 0.2]])
        for limit, kept in [(5, [0, 1, 2, 3, 4]), (9, [0, 1, 2, 3, 4]), (3, [1, 2, 4]),
                            (2, [1, 2]), (1, [1])]:  # 1 and 2 tie: the earlier
            self.assertEqual(readout.varied(B, limit), kept, limit)
        sol = solution.parse(solution.text(with_readout(solution.parse(V2))))
        part = solution.subset(sol, [0, 2])
        self.assertEqual([a[0] for a in part.agents], [10, 12])
        self.assertEqual(part.readout()[1].tolist(), [[0.1, 0.3], [1 / 3, 0.0], [0.0, 1e10]])
        self.assertEqual(len(sol.agents), 3)  # the original stays whole

    def test_score_counts_small_classes(self):
        y = np.array([0] * 9 + [1])
        self.assertAlmostEqual(readout.score(y, np.zeros(10, int)), (0.9 + 0.5) / 2)
        self.assertEqual(readout.score(y, y), 1.0)

    @unittest.skipUnless(os.path.exists(BIN), "bidgp is not built")
    def test_learned_readout_names_what_the_library_names(self):
        # Agents of three classes on a set where the highest bid names one class everywhere:
        # the readout learned from the bids must name the true classes, and bidgp-predict
        # applying the written readout must name exactly what the learned model predicts.
        rng = random.Random(3)
        agents = [(i, i % 3, 0, [rng.randrange(8192) for _ in range(6)]) for i in range(80)]
        sol = solution.of(2, 0, [0, 1, 2], agents)
        with tempfile.TemporaryDirectory() as d:
            model, pats = os.path.join(d, "m.txt"), os.path.join(d, "p.txt")
            X = np.array([[rng.random(), rng.random()] for _ in range(300)])
            y = (X[:, 0] * 3).astype(int).clip(0, 2)
            with open(pats, "w") as f:
                f.writelines("%.10g %.10g %d\n" % (a, b, c) for (a, b), c in zip(X, y))
            with open(model, "w") as f:
                f.write(solution.text(sol))
            r = predict([model, pats, "300", "--bids"])
            self.assertEqual(r.returncode, 0, r.stderr)
            B = np.array([line.split() for line in r.stdout.splitlines()], dtype=float)
            self.assertEqual(B.shape, (300, 80))
            splits = readout.folds(y)
            choice, cv = threadshare.each(2, lambda t, _: readout.choose(B, y, splits, t),
                                          [None])[0]
            self.assertEqual((choice, cv), readout.choose(B, y, splits))
            biases, weights = readout.fit(B, y, [0, 1, 2], choice)
            sol.set_readout(np.array(biases), np.array(weights))
            with open(model, "w") as f:
                f.write(solution.text(sol))
            r = predict([model, pats, "300"])
            self.assertEqual(r.returncode, 0, r.stderr)
            named = [int(line.split()[1]) for line in r.stdout.splitlines()[:300]]
            ours = core.module().readout_scores(np.array(biases), np.array(weights),
                                                B).argmax(axis=1)
            self.assertEqual(named, [int(c) for c in ours])
            self.assertGreater(np.mean(np.array(named) == y), 0.8)


@unittest.skipUnless(os.path.exists(BIN), "bidgp is not built")
class FakeBackend:
    """Classifiers as lists of (id, action); prune keeps them, merge joins them."""

    def __init__(self, models):
        self.models = dict(models)
        self.sizes = []

    def solution(self, model):
        return solution.of(1, 5, [0, 1, 2], [(i, a, 0, [5]) for i, a in self.models[model]])

    def prune(self, model, data, start, name):
        self.models[name] = self.models[model]
        return name

    def merge(self, models, name):
        self.models[name] = [agent for m in models for agent in self.models[m]]
        return name

    def subset(self, model, keep, name):
        self.models[name] = [self.models[model][i] for i in keep]
        return name

    def winners(self, model, data):
        return [0] * len(data[0])

    def data(self, rows, labels, name):
        self.sizes.append(len(rows))
        return (rows, labels)

    def bids(self, model, data):  # one informative column per agent; agents 100+ bid alike
        return np.array([[0.5 if i >= 100 else r[0] * (1 + i) for i, _ in self.models[model]]
                         for r in data[0]])


class SeedsUnionTest(unittest.TestCase):
    def test_the_readout_reads_every_run_and_the_highest_bid_the_complete_ones(self):
        # Seed 2 lost class 2: the highest-bid union leaves it out, the readout's keeps its
        # agents (they still tell classes 0 and 1 apart); with every run complete both are one.
        runs = {"s1": [(1, 0), (2, 1), (3, 2)], "s2": [(4, 0), (5, 1)], "s3": [(6, 0), (7, 1),
                                                                             (8, 2)]}
        for names, union, everyone, voters in [
                (["s1", "s2", "s3"], [1, 2, 3, 6, 7, 8], [1, 2, 3, 4, 5, 6, 7, 8], 3),
                (["s1", "s3"], [1, 2, 3, 6, 7, 8], [1, 2, 3, 6, 7, 8], 2)]:
            be = FakeBackend(runs)
            o = strategy.fit_setting(be, "", [(k + 1, n, n) for k, n in enumerate(names)],
                                     ([[0.0]] * 3, [0, 1, 2]), [0, 1, 2],
                                     report=lambda line: None)
            ids = lambda m: [i for i, _ in be.models[m]]  # noqa: E731
            self.assertEqual(ids(o["union"]), union, names)
            self.assertEqual(ids(o["everyone"]), everyone, names)
            self.assertEqual((o["members"], o["voters"]), (2, voters), names)

    def test_the_readout_is_chosen_on_a_sample_and_learned_on_a_larger_one(self):
        y = np.arange(300) % 3
        rows = [[float(c) + 0.01 * (k % 7)] for k, c in enumerate(y)]
        be = FakeBackend({"s1": [(1, 0), (2, 1), (3, 2)]})
        o = strategy.fit_setting(be, "", [(1, "s1", "s1")], (rows, list(y)), list(y),
                                 report=lambda line: None)
        small = readout.LIMITS._replace(choice_patterns=60, fit_patterns=150)
        self.assertEqual(readout.fit_patterns(3, 3, small), 150)
        be.sizes = []
        _, r = strategy.cross_validate(be, "", o, rows, list(y), limits=small)
        # the folds' parts, the choice's sample, then the larger one the readout learns on
        self.assertEqual(be.sizes[-2:], [60, 150])
        self.assertEqual(sum(be.sizes[:-2]), readout.FOLDS * 60)
        self.assertEqual(len(r["biases"]), 3)

    def test_too_many_agents_for_the_work_leave_those_that_bid_alike(self):
        y = np.arange(90) % 3
        rows = [[float(c) + 0.01 * (k % 7)] for k, c in enumerate(y)]
        agents = [(100, 0), (1, 0), (101, 1), (2, 1), (102, 2), (3, 2), (4, 0)]
        be = FakeBackend({"s1": agents})
        o = strategy.fit_setting(be, "", [(1, "s1", "s1")], (rows, list(y)), list(y),
                                 report=lambda line: None)
        told = []
        four = readout.LIMITS._replace(choice_work=60 * 3 * 4)  # four agents on 60 patterns
        _, r = strategy.cross_validate(be, "", o, rows, list(y), stage=told.append,
                                       limits=four)
        kept = be.models[r["model"]]
        self.assertLessEqual(set(kept), {(1, 0), (2, 1), (3, 2), (4, 0)})
        self.assertEqual([len(w) for w in r["weights"]], [len(kept)] * 3)
        self.assertIn("the readout reads 4 of 7 agents, those whose bids vary most", told)
        self.assertIn("choosing the readout's agents among 4 2", told)
        # Within the work every agent is a candidate.
        told = []
        _, r = strategy.cross_validate(be, "", o, rows, list(y), stage=told.append)
        self.assertIn("choosing the readout's agents among 7 4 2", told)
        self.assertLessEqual(set(be.models[r["model"]]), set(agents))

    def test_a_class_whose_agents_are_all_left_out_is_still_named(self):
        # Class 2's agents bid alike and the work leaves room for three: the readout reads
        # none of them, yet names class 2 from the others' bids. It is not a model that lacks
        # a class, which the fit would give up for any highest-bid model with every class.
        y = np.arange(90) % 3
        rows = [[float(c) + 0.01 * (k % 7)] for k, c in enumerate(y)]
        be = FakeBackend({"s1": [(1, 0), (2, 1), (102, 2), (103, 2), (4, 0)]})
        o = strategy.fit_setting(be, "", [(1, "s1", "s1")], (rows, list(y)), list(y),
                                 report=lambda line: None)
        three = readout.LIMITS._replace(choice_work=60 * 3 * 3)
        _, r = strategy.cross_validate(be, "", o, rows, list(y), limits=three)
        self.assertNotIn(2, {a for _, a in be.models[r["model"]]})
        self.assertEqual(r["missing"], [])
        self.assertEqual(len(r["biases"]), 3)
        self.assertGreater(r["score"], 0.9)


class AgentChoiceTest(unittest.TestCase):
    def test_the_path_halves_then_steps_down_to_two(self):
        for n, sizes in [(1, [1]), (2, [2]), (3, [3, 2]), (64, [64, 44, 30, 21, 14, 9, 6, 4, 2]),
                         (129, [129, 64, 44, 30, 21, 14, 9, 6, 4, 2]),
                         (300, [300, 150, 75, 64, 44, 30, 21, 14, 9, 6, 4, 2])]:
            self.assertEqual(readout.path_sizes(n), sizes, n)

    def test_the_smallest_model_within_one_standard_error_of_the_best(self):
        best = np.array([0.1, 0.3, 0.2, 0.4])  # mean 0.25, standard error about 0.065
        for losses, sizes, chosen in [
                ([best, best + 0.2], [100, 10], 0),                     # the smaller is too far
                ([best, best + 0.06, best + 0.07], [100, 50, 10], 1),  # 0.07 is too far
                ([best + 0.06, best, best + 0.06], [100, 50, 10], 2),
                ([best, best], [10, 20], 0),                           # a tie: the smaller
                ([best, best + 1e-3], [20, 10], 1)]:
            self.assertEqual(readout.smallest_within(losses, sizes)[0], chosen, (sizes, chosen))
        # The folds' hits: a smaller model within the loss's error that misses where the best
        # names every held-out pattern right is not taken; one within the score's error is.
        perfect, missed = np.ones(4), np.array([1.0, 1.0, 0.0, 1.0])
        for credit, chosen in [([perfect, perfect, missed], 1), ([perfect, perfect, perfect], 2),
                               ([missed, perfect, missed], 1)]:
            self.assertEqual(readout.smallest_within([best + 0.06, best, best + 0.06],
                                                     [100, 50, 10], credit)[0], chosen, credit)

    def bids(self, n=600, agents=130, seed=5):
        rng = np.random.RandomState(seed)
        y = np.arange(n) % 4
        B = rng.rand(n, agents)
        for a in range(0, agents, 9):  # a few informative agents among many noisy ones
            B[:, a] = 0.6 * (y == a % 4) + 0.4 * rng.rand(n)
        return B, y

    def test_nested_sets_keep_what_the_larger_leaned_on(self):
        B, y = self.bids()
        sizes = readout.path_sizes(B.shape[1])
        sets = readout.nested(B, y, (1.0, None), sizes)
        self.assertEqual([len(s) for s in sets], sizes)
        for big, small in zip(sets, sets[1:]):
            self.assertLessEqual(set(small), set(big))
        self.assertLessEqual(set(range(0, 130, 9)) & set(sets[-4]), set(sets[-4]))
        self.assertEqual(len(set(range(0, 130, 9)) & set(sets[sizes.index(21)])), 15)

    def test_the_choice_stays_within_max_agents(self):
        B, y = self.bids(n=300)
        splits = readout.folds(y)
        free = readout.select(B, y, splits)
        self.assertLess(len(free["columns"]), 130)
        self.assertGreaterEqual(len(free["columns"]), 4)  # one informative agent per class
        capped = readout.select(B, y, splits, max_agents=5)
        self.assertLessEqual(len(capped["columns"]), 5)
        self.assertEqual([p[0] for p in capped["path"]], [4, 2])
        self.assertEqual(readout.select(B, y, [], max_agents=7)["columns"], list(range(7)))

    def test_the_worker_processes_give_the_plain_loop_s_figures(self):
        # More agents than a machine word has bits, several sizes, settings and folds.
        B, y = self.bids(n=900, agents=150)
        splits = readout.folds(y)
        tasks = [((c, w), list(range(0, k))) for c, w in [(1.0, None), (10.0, "balanced")]
                 for k in (150, 70, 9)]
        plain = readout._held_out(B, y, splits, tasks, None, losses=True)
        for jobs in (2, 5):
            threads = threadshare.Threads(jobs)
            try:
                fast = threads.drive(readout._held_out, B, y, splits, tasks, threads, True)
            finally:
                threads.close()
            for (p1, l1), (p2, l2) in zip(plain, fast):
                self.assertEqual(p1.tolist(), p2.tolist(), jobs)
                self.assertEqual(l1.tobytes(), l2.tobytes(), jobs)


class FilesBackendTest(unittest.TestCase):
    def test_the_fit_s_bids_and_winners_are_bidgp_predict_s(self):
        # The fit applies its classifiers in process; bidgp-predict is what a user runs. More
        # agents than a machine word has bits and more patterns than one block.
        from bidgptools.fit.runs import FilesBackend, named_classes
        rng = random.Random(3)
        agents = [(i, i % 3, 0, [rng.randrange(8192) for _ in range(1 + i % 9)])
                  for i in range(150)]
        rows = [[round(rng.uniform(-1, 2), 6) for _ in range(4)] for _ in range(3000)]
        labels = [rng.randrange(3) for _ in rows]
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "m.solution"), "w") as f:
                f.write(solution.text(solution.of(4, 0, [0, 1, 2], agents)))
            for threads in (1, 3):
                be = FilesBackend(d, os.path.join(d, "train.txt"), threads)
                pats = be.data(rows, labels, "p.txt")
                cli = predict(["m.solution", "p.txt", "3000", "--bids"], d)
                self.assertEqual(be.bids("m.solution", pats).tolist(),
                                 np.array(cli.stdout.split(), dtype=float)
                                 .reshape(3000, 150).tolist())
                won = named_classes(predict(["m.solution", "p.txt", "3000"], d).stdout)
                self.assertEqual(be.winners("m.solution", pats), won)
                self.assertGreater(len(set(won)), 1)


class ProgressTest(unittest.TestCase):
    def test_the_folds_fits_tell_how_many_are_done_and_what_is_left(self):
        B, y = AgentChoiceTest.bids(None, n=300, agents=20)
        splits = readout.folds(y)
        tasks = [((1.0, None), list(range(k))) for k in (20, 10, 5)]
        told, every = [], readout.PROGRESS_EVERY
        readout.PROGRESS_EVERY = 0.0
        try:
            readout._held_out(B, y, splits, tasks, None, stage=told.append)
        finally:
            readout.PROGRESS_EVERY = every
        done = [int(t.split()[0]) for t in told]
        self.assertEqual(done, list(range(1, 9)))  # none once the last fit is done
        for t in told:
            self.assertRegex(t, r"^  \d of 9 fits done, about \d+ s left$")


class PathBesideFoldsTest(unittest.TestCase):
    SCRIPT = """
import json, sys
import numpy as np
sys.path.insert(0, sys.argv[1])
from bidgptools.fit import readout, threadshare
def bids(seed, n=900, agents=150):
    rng = np.random.RandomState(seed)
    y = np.arange(n) % 4
    B = rng.rand(n, agents)
    for a in range(0, agents, 7):
        B[:, a] = 0.6 * (y == a % 4) + 0.4 * rng.rand(n)
    return B, y
def chosen(threads, B, y):
    c = readout.select(B, y, readout.folds(y), threads)
    return [c["columns"], list(c["choice"]), c["score"], c["path"], c["init"][0].tolist()]
cases = [bids(1), bids(2)]
fast = threadshare.each(int(sys.argv[2]), lambda th, c: chosen(th, *c), cases)
plain = [chosen(None, *c) for c in cases]
print(json.dumps(fast == plain))
"""

    def test_the_path_made_beside_its_folds_fits_gives_the_plain_choice(self):
        # In a fresh interpreter, as a fit starts: two settings at once, each making its path
        # while its folds' workers are forked. More agents than a machine word has bits.
        for jobs in (2, 8):
            r = subprocess.run([sys.executable, "-c", self.SCRIPT, TOOLS, str(jobs)],
                               capture_output=True, text=True, timeout=120)
            self.assertEqual(r.stdout.strip(), "true", (jobs, r.stderr[-2000:]))


class RangesTest(unittest.TestCase):
    def test_far_values_leave_the_central_range_to_the_rest(self):
        # 200 patterns per column: the map is the column's minimum and maximum unless they
        # stretch more than OUTLIER_RATIO times its 1st-99th percentile range.
        base = np.linspace(0.0, 10.0, 200)
        far = base.copy()
        far[:1] = -1e4
        far[-1:] = 1e4
        sparse = np.zeros(200)
        sparse[:1] = 1.0  # the central range is empty: min and max stay
        wide = np.r_[np.linspace(0, 10, 196), [40, 45, 50, 60]]  # stretched, but less than 5x
        X = np.column_stack([base, far, sparse, np.full(200, 3.0), wide])
        lo, hi = strategy.ranges(X)
        a, b = np.percentile(far, strategy.CENTRAL)
        self.assertEqual((lo[0], hi[0]), (0.0, 10.0))
        self.assertEqual((lo[1], hi[1]), (a, b))
        self.assertTrue(-1e4 < a < b < 1e4)
        self.assertEqual((lo[2], hi[2]), (0.0, 1.0))
        self.assertEqual((lo[3], hi[3]), (3.0, 3.0))
        self.assertEqual((lo[4], hi[4]), (0.0, 60.0))
        self.assertEqual(strategy.ranges(X, scaled=False), ([0.0] * 5, [1.0] * 5))


class WideFitTest(unittest.TestCase):
    def test_a_wide_set_is_placed_and_predicted_through_its_map(self):
        # 80 features, the class in feature 75 alone: no program could read it unplaced.
        rng = np.random.RandomState(2)
        y = np.arange(120) % 2
        X = rng.rand(120, 80)
        X[:, 75] = y + 0.2 * rng.rand(120)
        env = dict(os.environ, BIDGP_BIN_DIR=BIN_DIR)
        with tempfile.TemporaryDirectory() as d:
            train, model = os.path.join(d, "train.txt"), os.path.join(d, "model")
            np.savetxt(train, np.column_stack([X, y]), fmt="%.10g")
            r = subprocess.run([sys.executable, os.path.join(TOOLS, "bidgp-fit"), train,
                                "--num-features", "80", "-o", model, "--seeds", "2", "-j", "2",
                                "--set", "numEpochs=30", "--no-search", "--quiet"],
                               capture_output=True, text=True, env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(model, "summary.json")) as f:
                summary = json.load(f)
            self.assertEqual(summary["inputs"][0], 75)
            sol = solution.read(os.path.join(model, "model.txt"))
            self.assertEqual((sol.inputs()[0], list(sol.inputs()[1])), (80, summary["inputs"]))
            self.assertGreater(summary["train"]["fraction"], 0.9)
            # bidgp-fit predict and bidgp-predict on the model agree on the full-width data.
            out = os.path.join(d, "pred.csv")
            r = subprocess.run([sys.executable, os.path.join(TOOLS, "bidgp-fit"), "predict",
                                model, train, "-o", out], capture_output=True, text=True, env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(out) as f:
                fit_names = f.read().split()[1:]
            r = predict([os.path.join(model, "model.txt"),
                         os.path.join(model, "data", "train.txt"), "120"])
            self.assertEqual(r.returncode, 0, r.stderr)
            lib = [line.split()[1] for line in r.stdout.splitlines()[:120]]
            self.assertEqual(fit_names, lib)


if __name__ == "__main__":
    unittest.main()
