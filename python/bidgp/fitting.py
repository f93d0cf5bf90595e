"""The estimator's default fit: bidgp-fit's strategy (bidgptools.fit.strategy) with the engine
in-process as its backend. For the same data and base seed it builds the classifier bidgp-fit
builds: the same scaling and placement, the same parameter rule and settings, the same runs,
pruning, merging, readout and pick."""
import numpy as np

from bidgptools import params
from bidgptools.fit import rule, strategy

from . import _core

_DOUBLES = rule.fit_doubles()
_LONGS = params.FIT_LONGS


def text_of(model):
    """An engine classifier's solution-file text."""
    return model.text()


def from_text(text):
    """The engine classifier of a solution-file text (ValueError with the reader's words)."""
    return _core.Solution.from_text(text)


def copy(model):
    """A copy of an engine classifier (through its solution file's text)."""
    return model.copy()


class CoreBackend:
    """The strategy's classifiers as engine objects; patterns as arrays (strategy.py)."""

    def __init__(self, threads):
        self.threads = threads

    def data(self, rows, labels, name):
        return (np.asarray(rows, dtype=np.float64), np.asarray(labels, dtype=np.int32))

    def prune(self, model, data, start, name):
        out = copy(model)
        out.prune(data[0], data[1], "accuracy", self.threads, start=start)
        return out

    def merge(self, models, name):
        return _core.merge([copy(m) for m in models])[0]

    def subset(self, model, keep, name):
        return model.subset(list(keep))

    def winners(self, model, data):
        return model.predict(data[0], self.threads)[0]

    def bids(self, model, data):
        return model.bids(data[0], self.threads)

    def solution(self, model):
        return model


def fit_model(X, labels, base_seed, train_runs, n_seeds=None, scaled=True, placement=True,
              search=True, readout=True, overrides=None, jobs=1, report=None, time_budget=None,
              max_agents=None):
    """bidgp-fit's model of (X, labels): the engine classifier (with its input map and readout)
    over the scaled data, the scaling ranges (lo, hi), the chosen candidate and the runs'
    reports. train_runs(X, labels, runs) trains runs of ((longs, doubles), seed) and returns
    their (classifier, report) pairs in order."""
    X = np.asarray(X, dtype=np.float64)
    labels = [int(c) for c in labels]
    n, width = X.shape
    rows_in = [list(map(float, x)) for x in X]
    lo, hi = strategy.ranges(X, scaled)
    rows = strategy.scaled_rows(rows_in, lo, hi)
    columns = strategy.placement(rows, labels, placement)
    run_rows = strategy.placed(rows, columns)
    counts = {}
    for c in labels:
        counts[c] = counts.get(c, 0) + 1
    n_seeds = strategy.seed_count(n, len(run_rows[0]), counts, overrides, n_seeds)
    budget, lower_only = rule.fit_budget(n, time_budget, overrides or {})
    p, settings, shares = strategy.planned(n, len(run_rows[0]), counts, overrides, search,
                                           budget, n_seeds, jobs, lower_only)
    seeds = [base_seed + i for i in range(n_seeds)]
    Xr = np.asarray(run_rows, dtype=np.float64)
    y = np.asarray(labels, dtype=np.int32)
    trained = train_runs(Xr, y, [(({k: int(q[k]) for k in _LONGS}, dict(_DOUBLES)), s)
                                 for _, q in settings for s in seeds])
    by_tag = {}
    for (tag, _), i in zip(settings, range(0, len(trained), len(seeds))):
        by_tag[tag] = [(s, "seed%d%s" % (s, tag), trained[i + k][0]) for k, s in enumerate(seeds)]
    backend = CoreBackend(1)
    candidates = strategy.candidates_of(backend, settings, lambda tag: by_tag[tag], run_rows,
                                        labels, readout, jobs,
                                        report=report or (lambda line: None),
                                        max_agents=max_agents,
                                        budget=strategy.readout_budget(budget, lower_only,
                                                                       shares[1]))
    chosen = candidates[rule.pick_model(candidates)]
    model = copy(chosen["model"])
    if columns is not None:
        model.set_inputs(width, columns)
    if chosen["kind"] == "readout":
        model.set_readout(np.asarray(chosen["biases"]), np.asarray(chosen["weights"]))
    log = "".join(t for _, t in trained)
    return model, (lo, hi), chosen, log


def scaled(X, ranges):
    """X as the fitted model reads it: scaled by the training ranges, as a pattern file holds
    the values."""
    lo, hi = ranges
    return np.asarray(strategy.scaled_rows([list(map(float, x)) for x in np.asarray(X)], lo, hi),
                      dtype=np.float64).reshape(len(X), len(lo))
