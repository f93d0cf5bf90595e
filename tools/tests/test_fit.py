"""Tests of bidgp-fit: the parameter rule's edge cases, classes without an agent, and the path
from a shipped CSV file to predicted class names (tiny runs)."""
import csv
import json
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

from bidgptools import solution  # noqa: E402
from bidgptools.fit import plot, rule, strategy  # noqa: E402
from scratch import trainer_env  # noqa: E402


class RuleTest(unittest.TestCase):
    def test_edge_cases(self):
        cases = [
            # (patterns, features, class counts) -> expected numTests, agents, epochs
            ((6, 2, {0: 3, 1: 3}), 3, 20, 1000),                           # tiny: half of it
            ((67, 16, {0: 27, 1: 13, 2: 3, 3: 9, 4: 3, 5: 5, 6: 7}), 33, 20, 1000),  # zoo
            ((99, 4, {0: 33, 1: 33, 2: 33}), 40, 20, 1000),                # iris-like
            ((16000, 16, {c: 615 for c in range(26)}), 100, 50, 250),      # many classes
            ((3000, 5, {c: 20 for c in range(150)}), 150, 50, 250),        # more classes than points
            ((43500, 9, {1: 43480, 2: 17, 7: 3}), 100, 50, 250),           # one rare class
        ]
        for (n, f, counts), tests, agents, epochs in cases:
            p = rule.choose_parameters(n, f, counts)
            self.assertGreaterEqual(p["numTests"], len(counts))
            self.assertEqual((p["numTests"], p["numAgents"], p["numEpochs"]),
                             (tests, agents, epochs), (n, f, len(counts)))
            self.assertLess(p["minIndSize"], p["maxIndSize"])
            self.assertGreaterEqual(p["outputMod"], 1)

    def test_too_few_patterns_for_the_classes(self):
        with self.assertRaises(rule.UserError):
            rule.choose_parameters(5, 2, {0: 2, 1: 1, 2: 1})

    def test_time_budget_scales_the_epochs(self):
        small = rule.choose_parameters(500, 4, {0: 250, 1: 250}, time_budget=0.1)
        large = rule.choose_parameters(500, 4, {0: 250, 1: 250}, time_budget=100)
        self.assertLess(small["numEpochs"], large["numEpochs"])
        self.assertGreaterEqual(small["numEpochs"], 10)


class BudgetTest(unittest.TestCase):
    WINE = (118, 13, {0: 39, 1: 47, 2: 32})  # two program settings
    SHUTTLE = (43500, 9, {1: 34108, 2: 37, 3: 132, 4: 6748, 5: 2458, 6: 6, 7: 11})

    def test_each_setting_trains_as_many_epochs_as_fit_its_budget(self):
        cases = [  # (data, overrides, seconds)
            (self.WINE, {}, 10.0),
            (self.WINE, {}, 0.5),
            (self.WINE, {"numAgents": 60, "numTests": 50}, 10.0),  # the given sizes are counted
            (self.WINE, {"outputMod": 7}, 3.0),                     # a given report interval stays
            (self.SHUTTLE, {}, 60.0),
            (self.SHUTTLE, {"maxIndSize": 16}, 2.0),
        ]
        for (n, f, counts), overrides, seconds in cases:
            k = len(counts)
            _, rule_settings = strategy.plan(n, f, counts, overrides)
            p, settings = strategy.plan(n, f, counts, overrides, True, seconds)
            self.assertEqual(settings[0], ("", p))
            self.assertEqual([t for t, _ in settings], [t for t, _ in rule_settings])
            # The budget is the whole fit's: each run gets the training's share of it,
            # the settings' runs going one at a time (Shuttle's 2 s, large in both, the
            # deep share).
            share = strategy.planned(n, f, counts, overrides, True, seconds)[2][0]
            self.assertEqual(share, strategy.DEEP_TRAINING_SHARE if seconds == 2.0 else
                             strategy.TRAINING_SHARE, (n, overrides, seconds))
            per_run = strategy.run_budget(seconds, len(settings), 1, share)
            self.assertAlmostEqual(per_run, seconds * share / len(settings))
            for (_, q), (_, r) in zip(settings, rule_settings):
                case = (n, overrides, seconds, q["maxIndSize"])
                self.assertLessEqual(rule.run_seconds(k, q), per_run * (1 + 1e-12), case)
                self.assertGreater(rule.run_seconds(k, dict(q, numEpochs=q["numEpochs"] + 1)),
                                   per_run, case)
                self.assertEqual(q["outputMod"], overrides.get(
                    "outputMod", max(1, q["numEpochs"] // 10)), case)
                # Only the epochs and their reports change.
                self.assertEqual(dict(q, numEpochs=0, outputMod=0), dict(r, numEpochs=0,
                                                                         outputMod=0), case)
            if len(settings) > 1:  # longer programs cost more per epoch: fewer of them
                self.assertLess(settings[1][1]["numEpochs"], p["numEpochs"])

    def test_cheap_runs_train_more_seeds(self):
        cases = [  # (patterns, features, class counts, overrides, given seeds) -> seeds
            ((139, 60, {0: 74, 1: 65}), None, None, rule.CHEAP_SEEDS),         # sonar-like
            ((2000, 9, {0: 1000, 1: 1000}), None, None, rule.CHEAP_SEEDS),     # the largest small
            ((2001, 9, {0: 1000, 1: 1001}), None, None, rule.SEEDS),           # Shuttle's setting
            ((139, 60, {0: 74, 1: 65}), {"numAgents": 40}, None, rule.SEEDS),  # runs cost more
            ((139, 60, {0: 74, 1: 65}), {"numEpochs": 500}, None, rule.CHEAP_SEEDS),
            ((118, 13, {0: 40, 1: 47, 2: 31}), None, None, rule.SEEDS),        # three classes
            ((139, 60, {0: 74, 1: 65}), None, 3, 3),                           # given: kept
            ((118, 13, {0: 40, 1: 47, 2: 31}), None, 12, 12),
        ]
        for (n, f, counts), overrides, given, want in cases:
            got = strategy.seed_count(n, f, counts, overrides, given)
            self.assertEqual(got, want, (n, f, len(counts), overrides, given))
            # The count follows the cost model's estimate of one run.
            if given is None:
                p = dict(rule.choose_parameters(n, f, counts), **(overrides or {}))
                cheap = rule.run_seconds(len(counts), p) <= rule.CHEAP_RUN_SECONDS
                self.assertEqual(cheap, got == rule.CHEAP_SEEDS)

    def test_the_budget_yields_to_given_epochs_and_trains_at_least_ten(self):
        n, f, counts = self.WINE
        _, settings = strategy.plan(n, f, counts, {"numEpochs": 77}, True, 5.0)
        self.assertEqual([q["numEpochs"] for _, q in settings], [77, 77])
        _, settings = strategy.plan(n, f, counts, {}, True, 1e-6)
        self.assertEqual([q["numEpochs"] for _, q in settings], [rule.MIN_BUDGET_EPOCHS] * 2)
        # The rule's own parameters for a budget are the first setting's.
        self.assertEqual(rule.choose_parameters(n, f, counts,
                                                   time_budget=strategy.run_budget(5.0, 2, 1)),
                         strategy.plan(n, f, counts, None, True, 5.0)[0])

    def test_a_large_table_aims_at_its_default_budget(self):
        LETTER = (16000, 16, {c: 615 for c in range(26)})
        cases = [  # (patterns, given budget, overrides) -> (seconds, only lowers the epochs)
            (2000, None, {}, (None, False)),                      # a small table: no budget
            (2001, None, {}, (rule.LARGE_TABLE_BUDGET, True)),
            (2001, None, {"numEpochs": 300}, (None, False)),      # the epochs are the user's
            (2001, "none", {}, (None, False)),
            (100, 5, {}, (5.0, False)),                            # a given one, for any table
            (43500, 30.0, {}, (30.0, False)),
        ]
        for n, given, overrides, want in cases:
            self.assertEqual(rule.fit_budget(n, given, overrides), want, (n, given, overrides))
        # The default lowers the epochs where the rule's runs would not fit half of it, and
        # never raises them; a given budget does both.
        for (n, f, counts), lowered in [(LETTER, True), (self.SHUTTLE, False)]:
            rule_p, _ = strategy.plan(n, f, counts)
            p, _ = strategy.plan(n, f, counts, None, True, rule.LARGE_TABLE_BUDGET, 5, 8, True)
            self.assertEqual(p["numEpochs"] < rule_p["numEpochs"], lowered, n)
            self.assertLessEqual(p["numEpochs"], rule_p["numEpochs"])
            more, _ = strategy.plan(n, f, counts, None, True, 1000.0, 5, 8)
            self.assertGreater(more["numEpochs"], rule_p["numEpochs"])
        # The default's choices are the same at every -j (so is the model); a given budget's
        # follow the runs and threads at once.
        n, f, counts = LETTER
        plans = {jobs: strategy.plan(n, f, counts, None, True, rule.LARGE_TABLE_BUDGET, 5, jobs,
                                     True) for jobs in (1, 2, 8, 64)}
        self.assertEqual(len({repr(v) for v in plans.values()}), 1)
        self.assertNotEqual(strategy.plan(n, f, counts, None, True, 8.0, 5, 1),
                            strategy.plan(n, f, counts, None, True, 8.0, 5, 8))

        class Agents:  # a backend whose runs hold 3,700 agents
            def solution(self, model):
                return solution.of(1, 5, list(range(26)), [(i, i % 26, 0, [5])
                                                           for i in range(3700)])

        labels = [i % 26 for i in range(16000)]
        default = strategy.readout_budget(rule.LARGE_TABLE_BUDGET, True)
        limits = {jobs: strategy.readout_limits(Agents(), {"everyone": "m"}, labels, default,
                                                jobs) for jobs in (1, 8, 64)}
        self.assertEqual(len(set(limits.values())), 1)
        given = strategy.readout_budget(8.0)
        self.assertNotEqual(strategy.readout_limits(Agents(), {"everyone": "m"}, labels, given, 1),
                            strategy.readout_limits(Agents(), {"everyone": "m"}, labels, given, 8))
        # The fit says what it cut and why, and what a run was given.
        told = []
        cut = strategy.readout_limits(Agents(), {"everyone": "m"}, labels, default, 8,
                                      told.append)
        self.assertEqual(told, ["within the budget's 4 s for the readout (about 18 s with its "
                                "full samples for 3700 agents): it is chosen on at most %d "
                                "patterns and learned on at most %d, the seeds pruned on %d" % (
                                    cut.choice_patterns, cut.fit_patterns, cut.choice_patterns)])
        from bidgptools.fit import pipeline
        self.assertEqual(pipeline.budget_text(None, False, True, 3.0, 5, 8), "")
        for args, text in [
                ((8.0, True, False, 3.96, 5, 8), "; the fit aims at 8 s, as a fit of more than "
                 "2000 patterns does unless --time-budget says otherwise: about 3.96 s a run on "
                 "one core (half of it for 5 runs, 5 at once as at -j 8: the same model at "
                 "every -j)"),
                ((8.0, True, True, 3.31, 5, 8), "(within half of it for 5 runs, 5 at once as"),
                ((20.0, False, False, 10.0, 10, 4), "; about 10 s a run on one core (half the "
                 "20 s budget for 10 runs, 4 at once)")]:
            self.assertIn(text, pipeline.budget_text(*args), args)

    def test_a_table_large_in_both_gives_the_readout_more(self):
        LETTER = (16000, 16, {c: 615 for c in range(26)})
        SONAR = (208, 60, {0: 97, 1: 111})
        usual = (strategy.TRAINING_SHARE, strategy.READOUT_SHARE)
        deep = (strategy.DEEP_TRAINING_SHARE, strategy.DEEP_READOUT_SHARE)
        cases = [  # (table, budget, jobs, only lowers) -> shares
            (LETTER, rule.LARGE_TABLE_BUDGET, 8, True, deep),   # neither runs nor readout fit
            (LETTER, rule.LARGE_TABLE_BUDGET, 1, True, deep),   # the default counts 8 jobs
            (LETTER, 12.0, 8, False, deep),                     # the readout's 3 times
            (LETTER, 20.0, 8, False, usual),                    # 1.8 times its part
            (LETTER, 1000.0, 8, False, usual),                  # its runs fit
            (self.SHUTTLE, rule.LARGE_TABLE_BUDGET, 8, True, usual),  # its runs fit
            (SONAR, 0.5, 8, False, usual),                      # its readout is cheap
            (LETTER, None, 8, False, usual),                    # no budget
        ]
        for (n, f, counts), budget, jobs, lower_only, want in cases:
            self.assertEqual(strategy.planned(n, f, counts, None, True, budget, 5, jobs,
                                              lower_only)[2], want, (n, budget, jobs))
        # The runs train within the deep share, and the readout gets the rest.
        n, f, counts = LETTER
        p, _ = strategy.plan(n, f, counts, None, True, rule.LARGE_TABLE_BUDGET, 5, 8, True)
        per_run = strategy.run_budget(rule.LARGE_TABLE_BUDGET, 5, 8, strategy.DEEP_TRAINING_SHARE)
        self.assertEqual(p["numEpochs"], rule.within_budget(strategy.plan(n, f, counts)[0],
                                                            per_run, 26)["numEpochs"])
        self.assertAlmostEqual(strategy.readout_budget(rule.LARGE_TABLE_BUDGET, True,
                                                       deep[1]).seconds, 5.6)
        from bidgptools.fit import pipeline
        self.assertIn("(a fifth of it for 5 runs, 5 at once as at -j 8, seven tenths for the "
                      "readout: the same model at every -j)",
                      pipeline.budget_text(8.0, True, False, 1.57, 5, 8, deep))
        self.assertIn("(a fifth of the 8 s budget for 5 runs, 4 at once, seven tenths for the "
                      "readout)", pipeline.budget_text(8.0, False, False, 1.57, 5, 4, deep))

    def test_the_readout_reads_what_fits_its_share(self):
        from bidgptools.fit import readout
        cases = [  # (seconds, patterns, classes, agents, jobs)
            (4.0, 16000, 26, 3700, 8),   # a letter-recognition table: cut
            (4.0, 4435, 6, 900, 8),      # a satellite-image table: cut
            (4.0, 4062, 2, 260, 8),      # mushroom: within
            (4.0, 4435, 6, 900, 1),      # one job: cut more
            (1e-6, 16000, 26, 3700, 8),  # below any sample: the least share
        ]
        shares = {}
        for seconds, n, k, a, jobs in cases:
            limits, share = readout.within(seconds, n, k, a, jobs)
            shares[(n, jobs)] = share
            case = (seconds, n, k, a, jobs)
            if share == 1.0:
                self.assertEqual(limits, readout.LIMITS, case)
                self.assertLessEqual(readout.readout_seconds(n, k, a, limits, jobs), seconds)
                continue
            self.assertEqual(limits, readout.scaled(share), case)
            self.assertGreaterEqual(share, readout.MIN_SHARE, case)
            self.assertGreaterEqual(limits.choice_patterns, readout.MIN_CHOICE_PATTERNS)
            self.assertEqual(limits.prune_patterns, limits.choice_patterns)
            self.assertGreaterEqual(limits.fit_patterns, limits.choice_patterns)
            # The final fit, a small part of the readout's time, keeps more of its sample.
            self.assertGreater(limits.fit_patterns / readout.LIMITS.fit_patterns, share, case)
            self.assertGreater(limits.fit_work / readout.LIMITS.fit_work, share, case)
            if share > readout.MIN_SHARE:  # the largest share that fits, in its steps
                self.assertLessEqual(readout.readout_seconds(n, k, a, limits, jobs), seconds)
                self.assertGreater(readout.readout_seconds(n, k, a, readout.scaled(
                    min(1.0, share / 0.9)), jobs), seconds, case)
        self.assertLess(shares[(4435, 1)], shares[(4435, 8)])

    def test_runs_spread_evenly_over_the_waves_they_fill(self):
        cases = [  # (runs, jobs, the jobs are every core) -> runs at once
            (10, 8, True, 10),    # one wave of ten on eight cores, not eight and then two
            (10, 8, False, 8),    # other cores may be busy: -j runs at once
            (16, 8, True, 8),     # two full waves
            (17, 8, True, 9),     # two waves of nine and eight
            (25, 8, True, 9),     # three waves, the last of seven
            (5, 8, True, 5),
            (10, 2, True, 2),
            (5, 2, True, 3),
            (1, 1, True, 1),
        ]
        for runs, jobs, share, want in cases:
            got = strategy.runs_at_once(runs, jobs, share)
            self.assertEqual(got, want, (runs, jobs, share))
            self.assertLess(got, 2 * jobs)
            if share and runs >= jobs:  # every wave but the last full, and that one too
                waves = -(-runs // got)
                self.assertEqual(waves, runs // jobs, (runs, jobs))

    def test_runs_share_the_budget_in_waves_of_jobs(self):
        cases = [  # (budget, runs, jobs, seconds of a run)
            (100.0, 10, 10, 50.0),   # one wave
            (100.0, 10, 3, 12.5),    # four waves
            (100.0, 10, 16, 50.0),   # more jobs than runs: still one wave
            (100.0, 1, 1, 50.0),
        ]
        for budget, runs, jobs, seconds in cases:
            self.assertAlmostEqual(strategy.run_budget(budget, runs, jobs), seconds)


SOLUTION = """bidgp-solution 1
numFeatures 2
numEpochs 5
categories 3 0 1 7
agents 2
10 0 0 1 5
11 7 0 2 5 6
"""


class MissingClassTest(unittest.TestCase):
    def test_a_class_without_agent_is_found_and_not_chosen(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "s.txt")
            with open(path, "w") as f:
                f.write(SOLUTION)
            self.assertEqual(solution.missing_classes(path), [1])
        runs = [{"seed": 1, "train": {"hits": 90}, "missing": [1]},
                {"seed": 2, "train": {"hits": 70}, "missing": []},
                {"seed": 3, "train": {"hits": 70}, "missing": []}]
        self.assertEqual(rule.pick_best(runs)["seed"], 2)
        # When every run lacks a class, the best of them all.
        self.assertEqual(rule.pick_best([dict(r, missing=[1]) for r in runs])["seed"], 1)


class SettingSearchTest(unittest.TestCase):
    def test_which_sets_also_try_longer_programs(self):
        cases = [  # patterns, features, overridden keys, maxIndSize of each setting
            (118, 13, [], [16, 32]),
            (118, 4, [], [32]),           # few features: the rule already takes 32
            (2000, 30, [], [16, 32]),
            (2001, 30, [], [48]),         # large sets: one setting
            (118, 13, ["maxIndSize"], [16]),
            (118, 13, ["numEpochs"], [16, 32]),
        ]
        for n, f, overridden, sizes in cases:
            p = rule.choose_parameters(n, f, {0: n // 2, 1: n - n // 2})
            settings = rule.candidate_settings(p, n, overridden)
            self.assertEqual([q["maxIndSize"] for _, q in settings], sizes, (n, f, overridden))
            self.assertEqual(settings[0], ("", p))
            for _, q in settings[1:]:  # nothing else changes
                self.assertEqual(dict(q, maxIndSize=p["maxIndSize"]), p)

    def test_the_better_score_wins_and_ties_keep_a_readout_then_the_earlier_candidate(self):
        hb, ro = "highest bid", "readout"
        cases = [  # (score, missing, kind) per candidate -> chosen
            ([(0.97, [], hb), (0.98, [], hb)], 1),
            ([(0.98, [], hb), (0.98, [], hb)], 0),   # the rule's setting
            ([(0.98, [], hb), (0.97, [], hb)], 0),
            ([(0.90, [], hb), (0.99, [2], hb)], 0),  # a class without agent loses
            ([(0.90, [1], hb), (0.80, [2], hb)], 0),
            ([(0.90, [], hb), (0.95, [], hb), (0.95, [], hb), (0.99, [1], hb)], 1),
            ([(1.0, [], hb), (1.0, [], ro), (1.0, [], hb), (1.0, [], ro)], 1),  # zoo's tie
            ([(0.99, [], hb), (0.98, [], ro)], 0),   # only a tie prefers the readout
            ([(1.0, [], hb), (1.0, [3], ro)], 0),
        ]
        for outcomes, chosen in cases:
            self.assertEqual(rule.pick_model([{"score": h, "missing": m, "kind": k}
                                                 for h, m, k in outcomes]),
                             chosen, outcomes)

    def test_the_ensemble_replaces_the_best_seed_only_with_more_hits(self):
        for best, ensemble, kept in [(90, 91, True), (90, 90, False), (90, 89, False),
                                     (0, 1, True), (0, 0, False)]:
            self.assertEqual(rule.keep_ensemble(best, ensemble), kept, (best, ensemble))


@unittest.skipUnless(os.path.exists(BIN), "bidgp is not built")
class EndToEndTest(unittest.TestCase):
    def test_the_readmes_fit_summary_is_what_the_fit_prints(self):
        # The README quotes the summary of its iris example at the defaults (time aside), as
        # the default build fits it (the portable build's math takes other turns).
        version = subprocess.run([BIN, "--version"], capture_output=True, text=True).stdout
        if "C library" not in version:
            self.skipTest("the README quotes the default build's fit")
        with tempfile.TemporaryDirectory() as d:
            r = subprocess.run(
                [sys.executable, os.path.join(TOOLS, "bidgp-fit"),
                 os.path.join("examples", "iris", "iris-train.csv"), "--test",
                 os.path.join("examples", "iris", "iris-test.csv"), "-o",
                 os.path.join(d, "model"), "--quiet"], capture_output=True, text=True,
                cwd=ROOT, env=dict(os.environ, BIDGP_BIN_DIR=os.path.dirname(BIN)))
            self.assertEqual(r.returncode, 0, r.stderr)
            printed = r.stdout.replace(os.path.join(d, "model"), "model").splitlines()
        with open(os.path.join(ROOT, "README.md")) as f:
            readme = f.read()
        self.assertTrue(printed[-1].startswith("time "))
        quoted = "\n".join(printed[:-1]) + "\ntime "
        self.assertTrue(quoted in readme, "README.md does not quote:\n" + quoted)

    def test_csv_to_predicted_names(self):
        env = dict(os.environ, BIDGP_BIN_DIR=os.path.dirname(BIN))
        train = os.path.join(ROOT, "examples", "iris", "iris-train.csv")
        test = os.path.join(ROOT, "examples", "iris", "iris-test.csv")
        with tempfile.TemporaryDirectory() as d:
            model = os.path.join(d, "model")
            r = subprocess.run([sys.executable, os.path.join(TOOLS, "bidgp-fit"), train, "--test",
                                test, "-o", model, "--seeds", "2", "-j", "2", "--set",
                                "numEpochs=4", "--quiet"], capture_output=True, text=True, env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertRegex(r.stdout, r"test: hit fraction [01]\.\d{3}, balanced accuracy")
            for name in ("model.txt", "ranges.txt", "classes.txt", "parameters.json",
                         "summary.json", "runs/seed1.log", "runs/seed2.prune.log"):
                self.assertTrue(os.path.exists(os.path.join(model, name)), name)
            with open(os.path.join(model, "summary.json")) as f:
                summary = json.load(f)
            self.assertEqual(summary["parameters"]["numEpochs"], 4)
            self.check_names(model, summary, env)
            out = os.path.join(d, "pred.csv")
            r = subprocess.run([sys.executable, os.path.join(TOOLS, "bidgp-fit"), "predict",
                                model, test, "-o", out], capture_output=True, text=True, env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(out) as f:
                rows = list(csv.reader(f))
            with open(test) as f:
                n = sum(1 for _ in f) - 1
            self.assertEqual(rows[0], ["class"])
            self.assertEqual(len(rows) - 1, n)
            self.assertTrue({r[0] for r in rows[1:]} <= {"setosa", "versicolor", "virginica"})

    def check_names(self, model, summary, env):
        """bidgp-fit show and the plot name the classes, features and the user's files, and
        the plot shows the model's own confusion matrices."""
        r = subprocess.run([sys.executable, os.path.join(TOOLS, "bidgp-fit"), "show", model],
                           capture_output=True, text=True, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout, r"\nagent \d+ action 0 \(setosa\) size ")
        self.assertRegex(r.stdout, r"  r\d = [^\n]*(sepal|petal)_(length|width)")
        self.assertNotIn("x[", r.stdout)
        import matplotlib
        matplotlib.rcParams["svg.fonttype"] = "none"  # the texts as text
        old = os.environ.get("BIDGP_BIN_DIR")
        os.environ["BIDGP_BIN_DIR"] = env["BIDGP_BIN_DIR"]
        try:
            run = summary["seeds"][0]["run"]
            sets = [("training set", "/elsewhere/iris-train.csv", summary["train"]),
                    ("test set", "/elsewhere/iris-test.csv", summary["test"])]
            self.assertEqual(plot.draw(model, run, {0: "setosa", 1: "versicolor",
                                                      2: "virginica"}, summary["chosen"], sets,
                                          out="check.svg"), "check.svg")
        finally:
            if old is None:
                del os.environ["BIDGP_BIN_DIR"]
            else:
                os.environ["BIDGP_BIN_DIR"] = old
        with open(os.path.join(model, "check.svg")) as f:
            svg = f.read()
        self.assertIn("iris-train.csv / iris-test.csv: seed ", svg)
        self.assertNotIn("data/train.txt", svg)
        # A long title is wrapped over several text lines: read them as one.
        shown = " ".join(re.findall(r">([^<>]+)</text>", svg))
        for what, key in (("training set", "train"), ("test set", "test")):
            self.assertIn("model (%s), %s" % (summary["chosen"], what), shown)
            self.assertIn("iris-%s.csv: hit fraction %.3f" % (key, summary[key]["fraction"]),
                          svg)
        self.assertNotIn("unpruned", svg)
        self.assertIn("versicolor", svg)

    def test_both_settings_are_trained_and_the_better_one_kept(self):
        env = dict(os.environ, BIDGP_BIN_DIR=os.path.dirname(BIN))
        wine = os.path.join(ROOT, "examples", "wine", "train.txt")
        with tempfile.TemporaryDirectory() as d:
            model = os.path.join(d, "model")
            r = subprocess.run([sys.executable, os.path.join(TOOLS, "bidgp-fit"), wine,
                                "--num-features", "13", "-o", model, "--seeds", "2", "-j", "2",
                                "--set", "numEpochs=4", "--quiet"],
                               capture_output=True, text=True, env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            for name in ("seed1.log", "seed2.solution.pruned", "seed1-max32.log",
                         "seed2-max32.solution.pruned"):
                self.assertTrue(os.path.exists(os.path.join(model, "runs", name)), name)
            with open(os.path.join(model, "summary.json")) as f:
                summary = json.load(f)
            cands = summary["candidates"]
            self.assertEqual(sorted({c["maxIndSize"] for c in cands}), [16, 32])
            pick = rule.pick_model(cands)
            self.assertEqual(summary["parameters"]["maxIndSize"], cands[pick]["maxIndSize"])
            self.assertEqual(summary["chosen"], cands[pick]["name"])
            self.assertEqual(summary["kind"], cands[pick]["kind"])
            self.assertIn("programs 4-%d" % cands[pick]["maxIndSize"], summary["chosen"])
            with open(os.path.join(model, "runs", "seed1-max32.params")) as f:
                self.assertIn("long maxIndSize 32\n", f.read())
            # The longer programs' runs cost more: they start first.
            with open(os.path.join(model, "runs", "joblog.txt")) as f:
                rows = [line.split("\t") for line in f.read().splitlines()[1:]]
            started = [re.search(r"runs/(seed[^ ]*)\.params ", row[-1]).group(1)
                       for row in sorted(rows, key=lambda row: int(row[0]))]
            self.assertEqual(started, ["seed1-max32", "seed2-max32", "seed1", "seed2"])

    def test_a_setting_is_scored_while_the_other_trains(self):
        """A setting whose runs have ended is scored while the other's runs train, the model
        the same bytes as one scored after the training (-j 1); a run that fails, in the
        setting that ends first or last, fails the fit at once with its own error and no
        stage of the scoring told."""
        wine = os.path.join(ROOT, "examples", "wine", "train.txt")

        def fit(d, env, jobs):
            model = os.path.join(d, "model%s" % jobs)
            r = subprocess.run([sys.executable, os.path.join(TOOLS, "bidgp-fit"), wine,
                                "--num-features", "13", "-o", model, "--seeds", "2", "-j",
                                str(jobs), "--set", "numEpochs=4"],
                               capture_output=True, text=True, env=env)
            return r, model

        with tempfile.TemporaryDirectory() as d:
            # The shorter programs' runs start last and end 4 s later still (the longer ones
            # may take a few seconds of their own under the sanitizers).
            env = trainer_env(d, BIN, "*/seed[12].params", seconds=4)
            models = []
            for jobs in (4, 1):
                r, model = fit(d, env, jobs)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(os.path.join(model, "model.txt"), "rb") as f:
                    models.append(f.read())
                with open(os.path.join(model, "summary.json")) as f:
                    at = dict(json.load(f)["stages"])
                early = at["pruning and merging the seeds, programs 4-32"]
                late = at["pruning and merging the seeds, programs 4-16" if jobs > 1 else
                          "measuring the model and writing the report"]
                if jobs > 1:
                    self.assertLess(early, late - 1.0)
                self.assertLess(r.stderr.index("] training 4 runs"),
                                r.stderr.index("] pruning and merging"))
            self.assertEqual(models[0], models[1])
        for failing in ("*/seed2-max32.params", "*/seed2.params"):
            with self.subTest(failing=failing), tempfile.TemporaryDirectory() as d:
                r, _ = fit(d, trainer_env(d, BIN, "*/seed[12].params", failing), 4)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("training failed for seed2", r.stderr)
                self.assertIn("planted", r.stderr)
                self.assertNotIn("pruning and merging", r.stderr)
                self.assertNotIn("Traceback", r.stderr)

    def test_csv_options_as_bidgp_data_takes_them(self):
        """A pandas-like file: an unnamed index column first, the label by name in the middle,
        a missing value."""
        env = dict(os.environ, BIDGP_BIN_DIR=os.path.dirname(BIN))
        with open(os.path.join(ROOT, "examples", "iris", "iris-train.csv")) as f:
            rows = list(csv.reader(f))
        head, body = rows[0], rows[1:]
        body[7][2] = "NA"
        with tempfile.TemporaryDirectory() as d:
            train = os.path.join(d, "penguins.csv")
            with open(train, "w", newline="") as f:
                w = csv.writer(f)
                w.writerow([""] + head[:2] + head[-1:] + head[2:4])
                for i, r in enumerate(body):
                    w.writerow([i] + r[:2] + r[-1:] + r[2:4])

            def fit(*opts):
                model = os.path.join(d, "m%d" % len(opts))
                return model, subprocess.run(
                    [sys.executable, os.path.join(TOOLS, "bidgp-fit"), train, "-o", model,
                     "--seeds", "1", "--set", "numEpochs=2", "--no-search", "--quiet",
                     "--label", "species"] + list(opts), capture_output=True, text=True, env=env)

            # Without --drop-missing the gap is imputed, said and counted (tables.py).
            _, r = fit()
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertRegex(r.stderr, r"bidgp-fit: [^\n]*penguins.csv: 1 missing value imputed: "
                             r"petal_length 1 \(the median [0-9.]+\)\n")
            model, r = fit("--drop-missing")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("bidgp-fit: %s: column 1 looks like a row index (it has no name), yet "
                          "it is a feature; leave it out with --features 2-3,5-6\n" % train,
                          r.stderr)
            self.assertIn("bidgp-fit: %s: dropped 1 row with a missing value (line 9)\n" % train,
                          r.stderr)
            with open(os.path.join(model, "data", "train.raw")) as f:
                self.assertEqual([len(line.split()) for line in f], [6] * 98)
            model, r = fit("--drop-missing", "--features", "sepal_width,2,petal_width,5")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertNotIn("row index", r.stderr)
            with open(os.path.join(model, "data", "train.raw")) as f:
                first = f.readline().split()
            self.assertEqual(first, ["3.0", "4.9", "0.2", "1.4", "0"])  # in the order given
            with open(os.path.join(model, "summary.json")) as f:
                self.assertEqual(json.load(f)["classes"],
                                 {"0": "setosa", "1": "versicolor", "2": "virginica"})
            _, r = fit("--no-scale", "--delimiter", ";")
            self.assertEqual(r.returncode, 1)
            self.assertIn("label column 'species': the file has no header", r.stderr)
            wine = os.path.join(ROOT, "examples", "wine", "train.txt")
            r = subprocess.run([sys.executable, os.path.join(TOOLS, "bidgp-fit"), wine,
                                "--num-features", "13", "-o", os.path.join(d, "w"), "--label",
                                "1"], capture_output=True, text=True, env=env)
            self.assertEqual(r.returncode, 1)
            self.assertIn("is a pattern file: --label, --features", r.stderr)

    def test_parameters_out_of_range_are_refused_before_training(self):
        env = dict(os.environ, BIDGP_BIN_DIR=os.path.dirname(BIN))
        train = os.path.join(ROOT, "examples", "iris", "iris-train.csv")
        with tempfile.TemporaryDirectory() as d:
            r = subprocess.run([sys.executable, os.path.join(TOOLS, "bidgp-fit"), train, "-o",
                                os.path.join(d, "m"), "--quiet", "--seeds", "3", "--set",
                                "numTests=60"], capture_output=True, text=True, env=env)
            self.assertEqual(r.returncode, 1)
            # The runs' files are checked at once; the first of them is the one told.
            self.assertIn("seed1.params does not check: numTests 60: at most half of "
                          "trainNumPatterns (99)", r.stderr)
            self.assertEqual(r.stderr.count("does not check"), 1)
            self.assertNotIn("Traceback", r.stderr)

    def test_a_bad_pattern_file_is_refused_before_training(self):
        env = dict(os.environ, BIDGP_BIN_DIR=os.path.dirname(BIN))
        with tempfile.TemporaryDirectory() as d:
            bad = os.path.join(d, "bad.txt")
            with open(bad, "w") as f:
                f.write("1 2 x 0\n4 5 6 1\n")
            r = subprocess.run([sys.executable, os.path.join(TOOLS, "bidgp-fit"), bad,
                                "--num-features", "3", "-o", os.path.join(d, "m"), "--quiet"],
                               capture_output=True, text=True, env=env)
            self.assertEqual(r.returncode, 1)
            self.assertIn("does not check: line 1", r.stderr)
            self.assertFalse(os.path.exists(os.path.join(d, "m", "runs", "seed1.log")))


if __name__ == "__main__":
    unittest.main()
