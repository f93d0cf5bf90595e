"""The estimator against a careless user and hostile input: a save is one unit that a kill at
any moment cannot mix, load takes a bidgp-fit model folder's scaling, bad data and seeds are
ValueErrors in the estimator's words, and readout weights near the largest double give finite
scores."""
import os
import shutil
import signal
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from bidgp import BidGPClassifier
from conftest import ROOT, tool

# Saves `src` (a saved classifier) to `dst`, killed with SIGKILL before step `n` of the save's
# renames and removals (past the last step: not killed).
KILLED_SAVE = textwrap.dedent("""
    import os, signal, sys
    from bidgp import BidGPClassifier
    src, dst, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
    clf = BidGPClassifier.load(src)
    steps = [0]
    def step(real):
        def call(*args, **kw):
            if steps[0] == n:
                os.kill(os.getpid(), signal.SIGKILL)
            steps[0] += 1
            return real(*args, **kw)
        return call
    os.replace, os.remove = step(os.replace), step(os.remove)
    clf.save(dst)
""")


def fitted(X, labels, seed):
    return BidGPClassifier(mode="run", n_epochs=20, random_state=seed).fit(X, labels)


def test_a_kill_at_any_step_of_a_save_never_mixes_two_models(iris, tmp_path):
    X, y, X_test, _ = iris
    old = fitted(X, np.array(["setosa", "versicolor", "virginica"])[y], 1)
    new = fitted(X, np.array(["bus", "van", "car"])[y], 2)
    old._ranges = (np.zeros(4), np.full(4, 10.0))  # the old model scales its data
    new.save(tmp_path / "new.txt")
    old_pred, new_pred = old.predict(X_test), new.predict(X_test)
    target = tmp_path / "m.txt"
    # Steps of the new save over the old (which has ranges, the new none): the sums, the
    # solution, the classes renamed, then the old ranges removed.
    cases = [
        (0, "old"),
        (1, "left by an interrupted save"),  # new sums, old files
        (2, "left by an interrupted save"),  # new sums and solution, old classes
        (3, "is not part of the save"),  # every new file, the old ranges still there
        (4, "new"),  # not killed
    ]
    for n, want in cases:
        for p in tmp_path.glob("m.txt*"):
            p.unlink()
        old.save(target)
        r = subprocess.run([sys.executable, "-c", KILLED_SAVE, str(tmp_path / "new.txt"),
                            str(target), str(n)], capture_output=True, text=True)
        assert r.returncode == (-signal.SIGKILL if n < 4 else 0), (n, r.stderr)
        if want in ("old", "new"):
            back = BidGPClassifier.load(target)
            kept = old if want == "old" else new
            assert list(back.classes_) == list(kept.classes_), n
            assert list(back.predict(X_test)) == list(old_pred if want == "old" else new_pred), n
        else:
            with pytest.raises(ValueError, match=want):
                BidGPClassifier.load(target)
        new.save(target)  # saving again mends it
        back = BidGPClassifier.load(target)
        assert list(back.classes_) == list(new.classes_)
        assert list(back.predict(X_test)) == list(new_pred)
        assert not (tmp_path / "m.txt.ranges").exists()


def test_files_beside_a_save_that_are_not_its_own(iris, tmp_path):
    X, y, _, _ = iris
    a, b = tmp_path / "a", tmp_path / "b"
    a.mkdir(), b.mkdir()
    fitted(X, np.array(["setosa", "versicolor", "virginica"])[y], 1).save(a / "m.txt")
    fitted(X, np.array(["bus", "van", "car"])[y], 2).save(b / "m.txt")

    def foreign(name):
        return lambda: shutil.copy(b / name, a / name)

    def ranges():
        (a / "m.txt.ranges").write_text("left by another save\n")

    cases = [
        ("another model's classes", foreign("m.txt.classes"), "left by an interrupted save"),
        ("another model's solution", foreign("m.txt"), "left by an interrupted save"),
        ("a ranges file the save did not write", ranges, "is not part of the save"),
        ("the classes removed", lambda: (a / "m.txt.classes").unlink(), "is missing"),
        ("the sums removed", lambda: (a / "m.txt.sums").unlink(), None),
    ]
    keep = tmp_path / "keep"
    shutil.copytree(a, keep)
    for name, spoil, error in cases:
        shutil.rmtree(a)
        shutil.copytree(keep, a)
        spoil()
        if error is None:
            assert list(BidGPClassifier.load(a / "m.txt").classes_) == ["setosa", "versicolor",
                                                                       "virginica"], name
        else:
            with pytest.raises(ValueError, match=error):
                BidGPClassifier.load(a / "m.txt")


def test_bad_data_and_seeds_are_value_errors(iris):
    X, y, _, _ = iris
    wide = X.copy()
    wide[0, 1], wide[1, 1] = -1e308, 1e308
    cases = [
        # (estimator options, X, y, error)
        ({}, X, np.zeros(len(y), dtype=int), "at least 2 classes"),
        ({}, X[[0, -1]], y[[0, -1]], "too few for 2 classes"),
        ({"mode": "fit"}, wide, y, r"\bX\b"),
        ({"random_state": 2 ** 63 - 1}, X, y, "the generator keeps 32 bits"),
        ({"random_state": 2 ** 32}, X, y, "the generator keeps 32 bits"),
        ({"random_state": -1}, X, y, "seeds run from 0 to 4294967295"),
        ({"random_state": 2 ** 32 - 2, "mode": "fit", "n_seeds": 3}, X, y,
         r"3 seeds from 4294967294 end at 4294967296"),
        ({"p_add": True}, X, y, "p_add must be a probability"),
    ]
    for options, data, labels, error in cases:
        clf = BidGPClassifier(n_epochs=5, **options)
        with pytest.raises(ValueError, match=error) as info:
            clf.fit(data, labels)
        assert "training file" not in str(info.value), options
    # The largest seed the generator keeps is taken.
    BidGPClassifier(mode="run", n_epochs=5, random_state=2 ** 32 - 1).fit(X, y)


def test_readout_weights_near_the_largest_double(iris):
    X, y, X_test, _ = iris
    for classes in (3, 2):
        keep = y < classes
        clf = fitted(X[keep], y[keep], 1)
        n_agents = clf._model.bids(clf._prepared(X_test[:1]), 1).shape[1]
        # Alternating signs: the scores' sums overflow, their differences too.
        weights = np.where(np.arange(classes * n_agents).reshape(classes, n_agents) % 2, 1e308,
                           -1e308)
        clf._model.set_readout(np.full(classes, 1e308), weights)
        proba = clf.predict_proba(X_test)
        assert np.isfinite(proba).all() and np.allclose(proba.sum(axis=1), 1.0), classes
        scores = clf.decision_function(X_test)
        assert np.isfinite(scores).all(), classes
        winners = clf.classes_[np.argmax(proba, axis=1)]
        assert list(winners) == list(clf.predict(X_test)), classes


def test_labels_with_line_separators_round_trip(iris, tmp_path):
    X, y, X_test, _ = iris
    for sep in ("\u2028", "\x0b", "\x0c", "\x1c", "\x85", "\u2029"):
        names = np.array(["a" + sep + "b", "c", "d"])
        clf = fitted(X, names[y], 1)
        clf.save(tmp_path / "m.txt")
        back = BidGPClassifier.load(tmp_path / "m.txt")
        assert list(back.classes_) == list(names), repr(sep)
        assert list(back.predict(X_test)) == list(clf.predict(X_test)), repr(sep)


def test_load_of_a_model_folder_reads_its_scaling(examples, tmp_path):
    bindir = os.path.dirname(tool("BIDGP_BIN", "bidgp"))
    if shutil.which("parallel") is None:
        pytest.skip("GNU parallel is not installed")
    iris = examples / "iris"
    model = tmp_path / "m"
    env = dict(os.environ, BIDGP_BIN_DIR=bindir)
    fit = ROOT / "tools" / "bidgp-fit"
    r = subprocess.run([sys.executable, str(fit), str(iris / "iris-train.csv"), "-o", str(model),
                        "--seeds", "2", "--set", "numEpochs=30", "-j", "2", "--quiet",
                        "--no-search"], capture_output=True, text=True, env=env)
    assert r.returncode == 0, r.stderr
    r = subprocess.run([sys.executable, str(fit), "predict", str(model),
                        str(iris / "iris-test.csv")], capture_output=True, text=True, env=env)
    assert r.returncode == 0, r.stderr
    expected = r.stdout.splitlines()[1:]
    test = np.genfromtxt(iris / "iris-test.csv", delimiter=",", skip_header=1,
                         usecols=range(4))
    clf = BidGPClassifier.load(model / "model.txt")
    assert list(clf.predict(test)) == expected
    # A folder missing its class names is refused, not read as category numbers.
    (model / "classes.txt").unlink()
    with pytest.raises(ValueError, match="no classes.txt"):
        BidGPClassifier.load(model / "model.txt")
