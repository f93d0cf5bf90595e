"""The class scores (decision_function, predict_proba) against the engine's own winners, and
in the scikit-learn tools that need them; sample weights refused; the version."""

import subprocess
import warnings
import zlib

import numpy as np
import pytest
from sklearn.calibration import CalibratedClassifierCV
from sklearn.datasets import load_digits
from sklearn.ensemble import VotingClassifier
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import cross_val_score

import bidgp
from bidgp import BidGPClassifier
from conftest import tool


def one_class_solution(text, category):
    """The solution file `text` with the agents of one category only (its checksum
    renewed)."""
    lines = text.splitlines(keepends=True)
    start = next(i for i, line in enumerate(lines) if line.startswith("agents "))
    kept = [line for line in lines[start + 1:-1] if int(line.split()[1]) == category]
    body = "".join(lines[:start] + [f"agents {len(kept)}\n"] + kept)
    return body + f"end {len(kept)} {zlib.crc32(body.encode()):08x}\n"


@pytest.fixture(scope="module")
def wide():
    """A classifier of more than 64 agents (ten classes of digits), on patterns beyond one
    block of 256."""
    X, y = load_digits(return_X_y=True)
    clf = BidGPClassifier(mode="run", n_epochs=20, prune=None, random_state=5).fit(X[:600], y[:600])
    assert len(clf._model.agents) > 64
    return clf, X[600:1200]


def test_each_class_scores_its_highest_bid(wide, tmp_path):
    clf, X = wide
    scores = clf.decision_function(X)
    assert scores.shape == (len(X), 10)
    winner = np.searchsorted(clf.classes_, clf.predict(X))
    rows = np.arange(len(X))
    bid = clf.predict_bid(X)
    clf.save(tmp_path / "all.txt")
    text = (tmp_path / "all.txt").read_text()
    for c, label in enumerate(clf.classes_):
        # The classifier of one class's agents alone: its winning bid is that class's
        # highest, and the other classes score 0.
        (tmp_path / f"{c}.txt").write_text(one_class_solution(text, label))
        alone = BidGPClassifier.load(tmp_path / f"{c}.txt")
        assert np.all(alone.decision_function(X)[:, np.arange(10) != c] == 0)
        # Near-equal bids tie, so the winner of one class alone may bid a little less than
        # its highest bid; and the winner's score may be raised just above the others.
        gap = scores[:, c] - alone.predict_bid(X)
        assert np.all(gap >= 0) and np.all(gap < 1e-5), label
    assert np.array_equal(scores.argmax(axis=1), winner)
    assert np.all(np.abs(scores[rows, winner] - bid) < 1e-5)


def test_probabilities_follow_the_scores(wide, iris):
    clf, X = wide
    proba = clf.predict_proba(X)
    scores = clf.decision_function(X)
    assert proba.shape == scores.shape
    np.testing.assert_allclose(proba.sum(axis=1), 1.0, rtol=0, atol=1e-12)
    assert np.array_equal(proba.argmax(axis=1), np.searchsorted(clf.classes_, clf.predict(X)))
    # Monotone per row: the order of the classes is that of their scores.
    for p, s in zip(proba, scores):
        assert np.all(np.diff(p[np.argsort(s, kind="stable")]) >= 0)
    # Two classes: one score per row, positive for classes_[1], and proba's second column in
    # its order.
    Xi, yi, Xt, _ = iris
    two = BidGPClassifier(mode="run", n_epochs=40, random_state=1).fit(Xi[yi > 0], yi[yi > 0])
    X = np.vstack([Xi, Xt])
    d = two.decision_function(X)
    assert d.shape == (len(X),)
    assert np.array_equal(np.where(d > 0, 2, 1), two.predict(X))
    p = two.predict_proba(X)[:, 1]
    assert np.all(np.diff(p[np.argsort(d, kind="stable")]) >= 0)


def test_in_the_tools_that_need_scores(iris):
    X, y, X_test, y_test = iris
    est = BidGPClassifier(mode="run", n_epochs=200, random_state=0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a failed fold's score is a warning and a NaN
        auc = cross_val_score(est, X, y, cv=3, scoring="roc_auc_ovr")
    assert np.all(auc > 0.6)
    vote = VotingClassifier([("bidgp", est), ("lr", LogisticRegression(max_iter=500))],
                            voting="soft").fit(X, y)
    assert vote.predict_proba(X_test).shape == (len(X_test), 3)
    assert vote.score(X_test, y_test) > 0.6
    calibrated = CalibratedClassifierCV(est, cv=3).fit(X, y)
    np.testing.assert_allclose(calibrated.predict_proba(X_test).sum(axis=1), 1.0)
    assert calibrated.score(X_test, y_test) > 0.6


def test_sample_weight_refused(iris):
    X, y, _, _ = iris
    with pytest.raises(TypeError, match="takes no sample_weight: every training pattern"):
        BidGPClassifier(mode="run", n_epochs=2).fit(X, y, sample_weight=np.ones(len(y)))
    with pytest.raises(TypeError, match="takes no weights"):
        BidGPClassifier(mode="run", n_epochs=2).fit(X, y, weights=1)
    # Through a meta-estimator, the same message.
    vote = VotingClassifier([("bidgp", BidGPClassifier(mode="run", n_epochs=2))], voting="soft")
    with pytest.raises(TypeError, match="takes no sample_weight"):
        vote.fit(X, y, sample_weight=np.ones(len(y)))


def test_version_is_the_tools():
    out = subprocess.run([tool("BIDGP_BIN", "bidgp"), "--version"], check=True,
                         capture_output=True, text=True).stdout
    assert out.split("\n")[0] == f"bidgp {bidgp.__version__}"
