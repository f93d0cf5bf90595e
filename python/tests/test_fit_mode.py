"""The estimator's default fit is bidgp-fit's: the same classifier file for the same data and
base seed, through the engine in-process instead of the binaries."""
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

from bidgp import BidGPClassifier
from conftest import ROOT, tool

FIT = ROOT / "tools" / "bidgp-fit"


def bidgp_fit(train, nfeat, model, *args):
    bindir = os.path.dirname(tool("BIDGP_BIN", "bidgp"))
    if shutil.which("parallel") is None:
        pytest.skip("GNU parallel is not installed")
    r = subprocess.run([sys.executable, str(FIT), str(train), "--num-features", str(nfeat), "-o",
                        str(model), "--quiet", "-j", "4", *args], capture_output=True, text=True,
                       env=dict(os.environ, BIDGP_BIN_DIR=bindir))
    assert r.returncode == 0, r.stderr
    return (model / "model.txt").read_text()


@pytest.mark.parametrize("case", ["wine", "wide", "budget"])
def test_the_default_fit_is_bidgp_fits_model(tmp_path, examples, case):
    if case == "wine":  # the whole default strategy: both program settings, five seeds
        data = np.loadtxt(examples / "wine" / "train.txt")
        fit_args, est = [], {}
    elif case == "budget":  # a time budget: each program setting's own epochs
        data = np.loadtxt(examples / "wine" / "train.txt")
        fit_args = ["--time-budget", "0.05", "--seeds", "2", "--no-readout"]
        est = {"time_budget": 0.05, "n_seeds": 2, "readout": False}
    else:  # wider than a program reads: the placement, an override, three seeds, the
        # highest-bid model (the seeds pruned, merged and pruned from the best one)
        rng = np.random.RandomState(4)
        y = np.arange(150) % 3
        X = rng.rand(150, 70) * 50
        X[:, 66] += 30 * y
        X[:2, 5] = [-4e4, 5e4]  # far values: that column is scaled by its central range
        data = np.column_stack([X, y])
        fit_args = ["--set", "numEpochs=40", "--seeds", "3", "--no-readout"]
        est = {"n_epochs": 40, "n_seeds": 3, "readout": False}
    train = tmp_path / "train.txt"
    np.savetxt(train, data, fmt="%.10g")
    data = np.loadtxt(train)
    X, y = data[:, :-1], data[:, -1].astype(int)
    expected = bidgp_fit(train, X.shape[1], tmp_path / "model", *fit_args)
    clf = BidGPClassifier(random_state=1, n_jobs=4, **est).fit(X, y)
    clf.save(tmp_path / "est.txt")
    assert (tmp_path / "est.txt").read_text() == expected
    ranges = (tmp_path / "model" / "ranges.txt").read_text()
    assert (tmp_path / "est.txt.ranges").read_text() == ranges
    if case == "wide":
        assert expected.startswith("bidgp-solution 3\n") and "\ninputs 70 66 " in expected
        assert "\n-40000.0 50000.0\n" not in ranges and "\n0.0 50.0\n" not in ranges
    # Predictions of raw data through the kept ranges, also after a save and load.
    again = BidGPClassifier.load(tmp_path / "est.txt")
    assert np.array_equal(again.predict(X), clf.predict(X))
    if case == "wine":
        assert np.mean(clf.predict(X) == y) > 0.9
        # One thread scores the two program settings one after the other: the same model.
        BidGPClassifier(random_state=1, n_jobs=1).fit(X, y).save(tmp_path / "one.txt")
        assert (tmp_path / "one.txt").read_text() == expected


def test_a_readout_model_scores_by_its_readout(tmp_path, examples):
    # A fit of wine keeps the readout: its scores are the readout's, predict_proba their
    # softmax, and both name what predict names.
    data = np.loadtxt(examples / "wine" / "train.txt")
    X, y = data[:, :-1], data[:, -1].astype(int)
    clf = BidGPClassifier(random_state=1, n_jobs=4).fit(X, y)
    assert clf._model.readout() is not None, clf.chosen_
    scores = clf.decision_function(X)
    proba = clf.predict_proba(X)
    pred = clf.predict(X)
    assert np.array_equal(clf.classes_[scores.argmax(axis=1)], pred)
    assert np.array_equal(clf.classes_[proba.argmax(axis=1)], pred)
    assert np.allclose(proba.sum(axis=1), 1)
    e = np.exp(scores - scores.max(axis=1, keepdims=True))
    assert np.allclose(proba, e / e.sum(axis=1, keepdims=True))
