"""Runs in parallel threads of one process: the one rule for n_jobs, the cores shared out
once between runs and the threads inside them, and the runs' results in order, each as alone."""

import numpy as np
import pytest

from bidgp import classifier
from bidgp.classifier import _jobs, _share_cores, _train_runs


@pytest.mark.parametrize(
    "n_jobs,cores,expected",
    [
        (None, 8, 1),
        (1, 8, 1),
        (4, 8, 4),
        (8, 8, 8),
        (20, 8, 8),  # never more than the process may use
        (-1, 8, 8),
        (-2, 8, 7),
        (-8, 8, 1),
        (-20, 8, 1),
        (-1, 2, 2),
        (-2, 1, 1),
    ],
)
def test_n_jobs_counts_from_the_affinity_mask(monkeypatch, n_jobs, cores, expected):
    monkeypatch.setattr(classifier.os, "sched_getaffinity", lambda pid: set(range(cores)))
    monkeypatch.setattr(classifier.os, "cpu_count", lambda: 64)  # not what counts
    assert _jobs(n_jobs) == expected


@pytest.mark.parametrize("bad", [0, 1.5, "2", True])
def test_n_jobs_refused(bad):
    with pytest.raises(ValueError, match="n_jobs must be"):
        _jobs(bad)


@pytest.mark.parametrize(
    "runs,jobs,expected",
    [(1, 1, (1, 1)), (1, 8, (1, 8)), (4, 4, (4, 1)), (4, 8, (4, 2)), (3, 8, (3, 2)),
     (10, 4, (4, 1)), (2, 15, (2, 7)), (0, 4, (1, 4))],
)
def test_cores_shared_out_once(runs, jobs, expected):
    at_once, threads = _share_cores(runs, jobs)
    assert (at_once, threads) == expected
    assert at_once * threads <= jobs


def _params(epochs):
    longs = {"numAgents": 20, "numTests": 20, "numEpochs": epochs, "outputMod": 10,
             "minIndSize": 4, "maxIndSize": 16}
    doubles = {"pBidDelete": 0.5, "pBidAdd": 0.5, "pBidMutate": 0.5, "pBidSwap": 0.5}
    return longs, doubles


def _report(text):
    return [line for line in text.splitlines() if not line.startswith("RUSAGE")]


def test_runs_in_threads_come_back_in_order_as_alone(iris):
    """Runs of different lengths (so that they finish out of order), several at a time and with
    threads inside them, pruned or not: each result is the one that run gives alone."""
    X, y, _, _ = iris
    labels = y.astype(np.int32)
    runs = [(_params(e), s) for e, s in [(60, 3), (10, 4), (40, 5), (5, 6), (30, 7)]]
    for prune in (None, "accuracy"):
        alone = [_train_runs(X, labels, [run], None, prune)[0] for run in runs]
        assert len({repr(m.agents) for m, _ in alone}) == len(runs)
        for n_jobs in (3, -1):
            together = _train_runs(X, labels, runs, n_jobs, prune)
            assert [m.agents for m, _ in together] == [m.agents for m, _ in alone]
            assert [_report(r) for _, r in together] == [_report(r) for _, r in alone]
