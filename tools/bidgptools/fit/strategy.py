"""The fit strategy, once for bidgp-fit and the estimator: the data as the runs see them
(scaled, rounded as a pattern file holds them, the informative features placed), the runs'
classifiers pruned and merged, the highest-bid model and the readout over the seeds' agents
scored on the same training folds, and the pick.

It works through a backend that holds the classifiers and applies the library to them: the
binaries on files in a model folder's runs/ (runs.FilesBackend) or the engine in-process
(the estimator's). Both give the same classifiers for the same data and seeds, and every choice
here is made from the winners and bids they return, so both make the same choices.

A backend has:
  data(rows, labels)          the backend's form of these patterns (rows: feature lists)
  prune(model, data, start)   a new pruned copy of `model` (searched forward from `start`)
  merge(models)               a new classifier of the models' agents, with unique ids
  subset(model, keep)         a new classifier of the agents of `model` at indices `keep`
  winners(model, data)        the class named for each pattern
  bids(model, data)           every agent's bid on each pattern (patterns x agents)
  solution(model)             the classifier as the engine's Solution (solution.py)
"""
from typing import NamedTuple, Optional

import numpy as np

from .. import scale
from . import features, readout, threadshare
from .rule import (LARGE_TABLE_JOBS, candidate_settings, choose_parameters, complete_runs,
                   default_seeds, keep_ensemble, pick_best, run_seconds, train_score,
                   within_budget)


def measure(pred, labels):
    """Hits, hit fraction, balanced accuracy (the mean detection rate over the classes present)
    and the detection rate of each class, of predictions against labels."""
    pred, labels = np.asarray(pred), np.asarray(labels)
    det = {int(c): float(np.mean(pred[labels == c] == c)) for c in np.unique(labels)}
    hits = int(np.sum(pred == labels))
    return {"hits": hits, "fraction": hits / len(labels) if len(labels) else 0.0,
            "balanced": float(np.mean(list(det.values()))) if det else 0.0, "detection": det}


# A feature whose values spread over more than OUTLIER_RATIO times its central range (the
# CENTRAL percentiles of the training values) is scaled by that central range instead of its
# minimum and maximum: its few far values fall outside [0, 1], and the rest keep a spread that
# programs without constants can tell apart (Shuttle: a handful of values in the thousands
# squeezed the others into 0.2% of [0, 1]). docs/accuracy.md has the measurements.
CENTRAL = (1.0, 99.0)
OUTLIER_RATIO = 5.0


def ranges(X, scaled=True):
    """The training ranges (lo, hi) that scale each column of X to [0, 1]: its minimum and
    maximum, or its central range where far values stretch it; the identity map when not
    `scaled`."""
    X = np.asarray(X, dtype=np.float64)
    width = X.shape[1]
    if not scaled:
        return [0.0] * width, [1.0] * width
    lo, hi = scale.learn_array(X)
    if len(X):
        central = np.percentile(X, CENTRAL, axis=0)
        for k in range(width):
            a, b = float(central[0][k]), float(central[1][k])
            if b > a and hi[k] - lo[k] > OUTLIER_RATIO * (b - a):
                lo[k], hi[k] = a, b
    return lo, hi


def scaled_rows(X, lo, hi):
    """The rows of X scaled by the training ranges to [0, 1], each value as a pattern file
    holds it (10 significant digits), so that runs from files and from memory read the same
    numbers."""
    X = np.asarray(X, dtype=np.float64)
    if not len(X):
        return []
    return scale.rounded(scale.apply_array(X.reshape(len(X), len(lo)), lo, hi, 0.0, 1.0)[0])


def placement(rows, labels, wanted=True):
    """The input map's columns for these scaled rows (None: the data as they are)."""
    return features.place_features(rows, labels) if wanted else None


def placed(rows, columns):
    return rows if columns is None else [[r[c] for c in columns] for r in rows]


# Of a whole fit's time budget, the share its runs train in, and the share of the readout's
# choice and fit (readout.within), where a large table's accuracy is (the stand-in of 26
# classes after 80 epochs: 0.746 with the full readout, 0.64-0.68 with a sixth to a third of
# its samples, docs/fit.md). The import, the pruning and the report come on top.
TRAINING_SHARE = 0.5
READOUT_SHARE = 0.5
# A table large in both, whose rule's runs do not train within TRAINING_SHARE and whose
# readout's full samples are estimated at more than DEEP_RATIO times its part, trains its runs
# within DEEP_TRAINING_SHARE and gives the readout DEEP_READOUT_SHARE: its readout, not its
# runs' last epochs, is what it lacks. On a held-out quarter of the 26-class stand-in's
# training set (base seeds 1 and 101) budgets of 8 and 12 s (the estimate 4.5 and 3 times the
# part) went from 0.639 to 0.660 and from 0.660 to 0.696, a budget of 20 s (1.8 times) from
# 0.737 to 0.730 (docs/fit.md).
DEEP_TRAINING_SHARE = 0.2
DEEP_READOUT_SHARE = 0.7
DEEP_RATIO = 2.5


def budget_shares(n, counts, settings, time_budget, runs, jobs):
    """(training share, readout share) of a whole fit's budget for `runs` runs of the rule's
    `settings` going `jobs` at a time on n patterns of classes `counts`: the deep shares where
    no setting's runs train within TRAINING_SHARE and the readout's full samples, for as many
    agents as the runs hold at most, are estimated at more than DEEP_RATIO times its part."""
    k = len(counts)
    per_run = run_budget(time_budget, runs, jobs)
    if any(run_seconds(k, q) <= per_run for _, q in settings):
        return TRAINING_SHARE, READOUT_SHARE
    agents = runs * max(q["numAgents"] for _, q in settings) * k
    if readout.readout_seconds(n, k, agents, readout.LIMITS, jobs) <= \
            DEEP_RATIO * time_budget * READOUT_SHARE:
        return TRAINING_SHARE, READOUT_SHARE
    return DEEP_TRAINING_SHARE, DEEP_READOUT_SHARE


def plan(n, nfeat, counts, overrides=None, search=True, time_budget=None, seeds=1, jobs=1,
         lower_only=False):
    """The trainer's parameters and the settings a fit trains: planned() without its
    shares."""
    return planned(n, nfeat, counts, overrides, search, time_budget, seeds, jobs,
                   lower_only)[:2]


def planned(n, nfeat, counts, overrides=None, search=True, time_budget=None, seeds=1, jobs=1,
            lower_only=False):
    """The trainer's parameters by the rule with `overrides` (key: int) on top, the settings
    a fit trains (the rule's first) and the budget's (training, readout) shares
    (budget_shares; TRAINING_SHARE and READOUT_SHARE without a budget). With a time budget
    (the whole fit's seconds) every run gets the epochs that train it within the training's
    share, the runs going `jobs` at a time in waves (each setting's own program sizes and the
    overridden sizes counted), unless the epochs are overridden; with `lower_only` (a large
    table's default), no more than the rule's, counting LARGE_TABLE_JOBS at once whatever
    `jobs` is."""
    p = choose_parameters(n, nfeat, counts)
    overrides = overrides or {}
    p.update(overrides)
    settings = candidate_settings(p, n, list(overrides))
    if not search:
        settings = settings[:1]
    shares = TRAINING_SHARE, READOUT_SHARE
    if time_budget is not None:
        jobs = LARGE_TABLE_JOBS if lower_only else jobs
        shares = budget_shares(n, counts, settings, time_budget, seeds * len(settings), jobs)
        per_run = run_budget(time_budget, seeds * len(settings), jobs, shares[0])
        settings = [(tag, q if lower_only and run_seconds(len(counts), q) <= per_run else
                     within_budget(q, per_run, len(counts), list(overrides)))
                    for tag, q in settings]
        p = settings[0][1]
    return p, settings, shares


class ReadoutBudget(NamedTuple):
    """A budget's part for the readout: its seconds, the seconds within which its full samples
    are kept (None: never) and the threads its estimate counts on (None: the fit's)."""
    seconds: float
    keep: Optional[float] = None
    jobs: Optional[int] = None


# How far a whole fit may go beyond its budget: the fixed costs (the import, the pruning, the
# report) come on top of the shares.
BUDGET_TOLERANCE = 1.25


def readout_budget(time_budget, lower_only=False, share=READOUT_SHARE):
    """The readout's part (ReadoutBudget), `share` of a whole fit's budget (budget_shares),
    None without one. A large table's default keeps the full samples where their estimate is
    within the budget's tolerance, as it keeps the rule's epochs where they fit: the rule's
    fit stays where it is near the target already (Shuttle: 9 s by the estimate, its model
    the same bytes). It counts LARGE_TABLE_JOBS threads."""
    if time_budget is None:
        return None
    if lower_only:
        return ReadoutBudget(time_budget * share, time_budget * BUDGET_TOLERANCE,
                             LARGE_TABLE_JOBS)
    return ReadoutBudget(time_budget * share)


def seed_count(n, nfeat, counts, overrides=None, seeds=None):
    """The seeds a fit trains: `seeds` when given, else the rule's count for the rule's
    parameters with `overrides` on top (before any time budget)."""
    if seeds is not None:
        return seeds
    p = choose_parameters(n, nfeat, counts)
    p.update(overrides or {})
    return default_seeds(len(counts), p)


def runs_at_once(runs, jobs, share):
    """How many of `runs` runs the trainer starts at once on `jobs` slots: at most `jobs`;
    with `share` (the slots are every core the fit may use), as many as spread the runs
    evenly over the full waves they fill, fewer than twice the slots. Ten runs on eight
    cores otherwise train in two waves, the second on two of them: soybean's runs at once
    ended 1.6 s sooner, each run the same bytes."""
    if not share or runs <= jobs:
        return max(1, min(jobs, runs))
    waves = runs // jobs
    return -(-runs // waves)


def run_budget(time_budget, runs, jobs, share=TRAINING_SHARE):
    """The training seconds of one run on one core, for `runs` runs going `jobs` at a time
    within the training's `share` of a whole fit's budget (runs that share the cores,
    runs_at_once, end no later than these waves)."""
    waves = -(-runs // max(1, min(jobs, runs)))
    return time_budget * share / waves


def _each(threads, fn, items):
    """[fn(x) for x in items], at once through `threads` (threadshare.Threads) when given."""
    return threads.map(fn, items) if threads else [fn(x) for x in items]


def merged_runs(backend, tag, runs):
    """What one setting's runs give before any pruning: each run's classes without an agent,
    the union of the runs with every class (all of them when none has) and every run's agents
    for the readout, with the count of runs in each. `runs` are (seed, run name,
    classifier)."""
    missing = [backend.solution(model).missing() for _, _, model in runs]
    members = [r["model"] for r in complete_runs([{"model": model, "missing": m}
                                                  for (_, _, model), m in zip(runs, missing)])]
    union = members[0]
    if len(members) > 1:
        union = backend.merge(members, "union%s.solution" % tag)
    # The readout reads every agent's bid, so a run that lost a class still adds the agents
    # of the others (Shuttle often loses a class of 6 or 11 patterns in 2 or 3 of 5 runs).
    everyone, voters = union, len(members)
    if len(runs) > len(members):
        everyone = backend.merge([model for _, _, model in runs], "all%s.solution" % tag)
        voters = len(runs)
    return {"missing": missing, "union": union, "members": len(members),
            "everyone": everyone, "voters": voters}


def fit_setting(backend, tag, runs, data, labels, report=print, names=None, threads=None,
                merged=None):
    """Prunes each run's classifier of one setting on the training data, then prunes the
    union of its runs with every class forward from the best run's pruned classifier; the
    union is kept where it has more training hits. `runs` are (seed, run name, classifier);
    the runs are pruned at once through `threads` (threadshare.Threads); `merged` is
    merged_runs' answer for them (made here when not given). Returns the setting's choice
    with its training score and the union of its runs."""
    names = names or {}
    merged = merged or merged_runs(backend, tag, runs)

    def pruned_run(item):
        (seed, name, model), missing = item
        pruned = backend.prune(model, data, None, name + ".solution.pruned")
        return {"seed": seed, "run": name, "model": model, "pruned": pruned,
                "train": measure(backend.winners(pruned, data), labels), "missing": missing}

    results = _each(threads, pruned_run, list(zip(runs, merged["missing"])))
    for r in results:
        if r["missing"]:
            report("%s: no agent for class %s" % (
                r["run"].replace("seed", "seed ", 1),
                ", ".join("%d (%s)" % (c, names.get(c, c)) for c in r["missing"])))
    best = pick_best(results)
    chosen, chosen_name, score = best["pruned"], "seed %d" % best["seed"], train_score(best["train"])
    union, members = merged["union"], merged["members"]
    if members > 1:
        pruned = backend.prune(union, data, best["pruned"], "union%s.pruned" % tag)
        ens = measure(backend.winners(pruned, data), labels)
        if keep_ensemble(best["train"]["hits"], ens["hits"]):
            chosen, chosen_name, score = pruned, "ensemble of %d seeds" % members, \
                train_score(ens)
    return {"chosen": chosen, "name": chosen_name, "best": best, "score": score,
            "missing": best["missing"], "union": union, "members": members,
            "everyone": merged["everyone"], "voters": merged["voters"],
            "results": [{k: r[k] for k in ("seed", "run", "train", "missing")} for r in results]}


def choice_folds(labels, limits=readout.LIMITS):
    """The patterns both model kinds are scored on (a stratified sample of a large set, as
    indices) and their stratified folds."""
    y = np.asarray(labels)
    idx = readout.sample(y, limits.choice_patterns)
    return idx, readout.folds(y[idx])


def highest_bid_score(backend, tag, union, rows, labels, idx, splits, threads=None,
                      stage=lambda text: None):
    """The cross-validated score of the highest-bid kind: the union of a setting's runs pruned
    on each fold's training part, its winners on the held-out part. The step is told to
    `stage` as it starts."""
    stage("scoring the highest-bid models on %d folds of %d patterns" % (len(splits), len(idx)))
    ys = np.asarray(labels)[idx]
    hb = np.empty_like(ys)

    def fold_winners(f):
        tr, held = splits[f]
        part = "fold%d%s" % (f + 1, tag)
        fold_train = backend.data([rows[idx[i]] for i in tr], ys[tr], part + ".train.txt")
        fold_held = backend.data([rows[idx[i]] for i in held], ys[held], part + ".held.txt")
        pruned = backend.prune(union, fold_train, None, part + ".pruned")
        return backend.winners(pruned, fold_held)

    for (_, held), won in zip(splits, _each(threads, fold_winners, range(len(splits)))):
        hb[held] = won
    return readout.score(ys, hb) if splits else float("-inf")


def readout_candidate(backend, tag, merged, rows, labels, idx, splits, threads=None,
                      stage=lambda text: None, max_agents=None, limits=readout.LIMITS):
    """The readout over every agent of a setting's runs (merged_runs' "everyone"), its
    setting chosen on the folds, then learned on a larger sample (its folds' fits run
    through `threads`); None without agents. `stage(text)` hears of each step as it
    starts."""
    y = np.asarray(labels)
    ys = y[idx]
    everyone = merged["everyone"]
    sol = backend.solution(everyone)
    if not sol.agents:
        return None
    B = backend.bids(everyone, backend.data([rows[i] for i in idx], ys,
                                            "readout%s.sample.txt" % tag))
    # Of the runs' agents: the readout names every class they cover, whether or not it reads
    # an agent of each (its weights over the others' bids tell the class apart).
    missing = sol.missing()
    keep = readout.varied(B, readout.agents_within(len(idx), len(sol.categories), limits))
    if len(keep) < B.shape[1]:
        stage("the readout reads %d of %d agents, those whose bids vary most" % (
            len(keep), B.shape[1]))
        everyone = backend.subset(everyone, keep, "readout%s.agents.solution" % tag)
        sol, B = backend.solution(everyone), B[:, keep]
    chosen = readout.select(B, ys, splits, threads, max_agents, stage)
    choice, cv, cols = chosen["choice"], chosen["score"], chosen["columns"]
    if len(cols) < B.shape[1]:
        everyone = backend.subset(everyone, cols, "readout%s.chosen.solution" % tag)
        sol, B = backend.solution(everyone), B[:, cols]
    fit_idx = readout.sample(y, readout.fit_patterns(len(sol.agents), len(sol.categories),
                                                     limits))
    if len(fit_idx) > len(idx):  # a larger sample to learn the chosen readout on
        # About as long as the choice took on a fold, times the ratio of the patterns (it
        # starts from a readout learned on the sample, so rather less).
        guess = "" if not chosen.get("seconds") else ", about %.0f s" % (
            chosen["seconds"] * len(fit_idx) / chosen["patterns"])
        stage("learning the readout over %d agents on %d patterns%s" % (
            len(cols), len(fit_idx), guess))
        idx, ys = fit_idx, y[fit_idx]
        B = backend.bids(everyone, backend.data([rows[i] for i in idx], ys,
                                                "readout%s.fit.txt" % tag))
    biases, weights = readout.fit(B, ys, sol.categories, choice, chosen.get("init"))
    voters = merged["voters"]
    return {
        "kind": "readout", "model": everyone, "score": cv, "choice": choice, "biases": biases,
        "weights": weights, "missing": missing, "path": chosen["path"],
        "path_chosen": chosen["chosen"], "path_error": chosen["error"],
        "name": "readout over %d agents of %s" % (
            len(sol.agents), "%d seeds" % voters if voters > 1 else "one seed")}


def cross_validate(backend, tag, outcome, rows, labels, threads=None, stage=lambda text: None,
                   max_agents=None, limits=readout.LIMITS):
    """Both model kinds over the agents of a setting's runs (fit_setting's `outcome`), scored
    on the same stratified folds of the training patterns (a sample of a large set), one
    after the other: the highest-bid kind's score and the readout candidate (None without
    agents)."""
    idx, splits = choice_folds(labels, limits)
    hb = highest_bid_score(backend, tag, outcome["union"], rows, labels, idx, splits, threads,
                           stage)
    return hb, readout_candidate(backend, tag, outcome, rows, labels, idx, splits, threads,
                                 stage, max_agents, limits)


def readout_limits(backend, merged, labels, budget, jobs=1, stage=lambda text: None):
    """The readout's limits (readout.Limits) within a ReadoutBudget (None: readout.LIMITS) on
    `jobs` threads, unless the budget counts its own, for the agents of a setting's runs
    (merged_runs' answer); readout.LIMITS too where their estimate is within the budget's
    `keep`. A cut is told to `stage`."""
    if budget is None:
        return readout.LIMITS
    seconds, keep, jobs = budget.seconds, budget.keep, budget.jobs or jobs
    agents = len(backend.solution(merged["everyone"]).agents)
    k = len(set(labels))
    full = readout.readout_seconds(len(labels), k, agents, readout.LIMITS, jobs)
    if keep is not None and full <= keep:
        return readout.LIMITS
    limits, share = readout.within(seconds, len(labels), k, agents, jobs)
    if share < 1:
        stage("within the budget's %.2g s for the readout (about %.2g s with its full samples "
              "for %d agents): it is chosen on at most %d patterns and learned on at most %d, "
              "the seeds pruned on %d" % (
                  seconds, full, agents, limits.choice_patterns, limits.fit_patterns, limits.prune_patterns))
    return limits


def candidates_of(backend, settings, runs_of, rows, labels, readout_wanted, jobs=1,
                  report=print, names=None, stage=lambda text: None, max_agents=None,
                  ready=None, lend=None, budget=None):
    """Every candidate of every setting: its highest-bid model and, when wanted, the readout
    over its runs' agents. `runs_of(tag)` gives a setting's (seed, run name, classifier);
    `stage(text)` hears of each step as it starts. The settings are scored at once on `jobs`
    threads; their reports are told in the settings' order. With `ready`, a setting starts
    once ready(tag) has returned (a wait for its runs, outside any slot), and lend is as for
    threadshare.each. With `budget` (a ReadoutBudget), each setting's readout and pruning read
    samples that fit it (readout_limits)."""
    data = backend.data(rows, labels, None)
    together = threadshare.at_once(len(settings), jobs)
    if readout_wanted:
        readout.loaded()  # before the settings' threads fit and fork

    def scored(threads, setting):
        tag, q = setting
        size = "" if len(settings) == 1 else ", programs %d-%d" % (q["minIndSize"], q["maxIndSize"])
        told = []
        step = (lambda text: stage(text + size)) if together else stage
        if ready is not None:
            threads.outside(lambda: ready(tag))
        step("pruning and merging the seeds%s" % ("" if together else size))
        runs = runs_of(tag)
        merged = merged_runs(backend, tag, runs)
        limits = readout_limits(backend, merged, labels, budget if readout_wanted else None,
                                jobs, step)
        pruning = (data, labels)
        if limits.prune_patterns is not None and limits.prune_patterns < len(labels):
            keep = readout.sample(labels, limits.prune_patterns)
            pruning = (backend.data([rows[i] for i in keep], [labels[i] for i in keep],
                                    "prune%s.sample.txt" % tag), [labels[i] for i in keep])
        reading = None
        if readout_wanted:
            # The readout reads the runs' own agents, not the pruned ones: it is chosen in a
            # slot of its own while the seeds are pruned.
            idx, splits = choice_folds(labels, limits)
            reading = threadshare.Driven(threads, readout_candidate, backend, tag, merged,
                                         rows, labels, idx, splits, threads, step, max_agents,
                                         limits)
        try:
            o = fit_setting(backend, tag, runs, pruning[0], pruning[1], told.append, names,
                            threads, merged)
            hb = {"kind": "highest bid", "setting": q, "outcome": o, "missing": o["missing"],
                  "name": o["name"] + size, "score": o["score"], "model": o["chosen"]}
            found = [hb]
            if reading is not None:
                hb["score"] = highest_bid_score(backend, tag, o["union"], rows, labels, idx,
                                                splits, threads, step)
        except BaseException:
            if reading is not None:
                threads.cancel()  # the work of the readout not yet started is dropped
                reading.wait()
            raise
        r = reading.result() if reading is not None else None
        if r is not None:
            r.update(setting=q, outcome=o, name=r["name"] + size)
            found.append(r)
        return told, found

    candidates = []
    for told, found in threadshare.each(jobs, scored, settings, lend):
        for line in told:
            report(line)
        candidates.extend(found)
    return candidates
