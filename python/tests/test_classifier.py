"""BidGPClassifier against the command-line tools, with scikit-learn's tools, on bad input,
from several threads."""

import os
import subprocess
import threading

import numpy as np
import pytest
from sklearn.model_selection import GridSearchCV, cross_val_score
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import MinMaxScaler

from bidgp import BidGPClassifier, _core
from conftest import load_patterns, tool

# The example parameter files' keys for the estimator's arguments.
PARAM_KEYS = {
    "numAgents": "n_agents",
    "numTests": "n_points",
    "numEpochs": "n_epochs",
    "minIndSize": "min_size",
    "maxIndSize": "max_size",
    "pBidDelete": "p_delete",
    "pBidAdd": "p_add",
    "pBidMutate": "p_mutate",
    "pBidSwap": "p_swap",
    "seed": "random_state",
}


def example_run(examples, name, tmp_path):
    """Runs bidgp on an example with a solution file; returns the estimator's arguments, the
    training data and the file."""
    folder = examples / name
    params = {}
    words = (folder / "params.txt").read_text().split()
    for kind, key, value in zip(words[0::3], words[1::3], words[2::3]):
        if key in PARAM_KEYS:
            params[PARAM_KEYS[key]] = int(value) if kind == "long" else float(value)
    solution = tmp_path / f"{name}.cli.txt"
    run = tmp_path / f"{name}.params.txt"
    run.write_text((folder / "params.txt").read_text() + f"\nstring solutionFile {solution}\n")
    subprocess.run([tool("BIDGP_BIN", "bidgp"), str(run)], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)
    X, y = load_patterns(folder / "train.txt")
    return params, X, y, solution


@pytest.mark.parametrize("name", ["iris", "wine"])
def test_fit_builds_the_command_lines_classifier(examples, tmp_path, name):
    params, X, y, cli = example_run(examples, name, tmp_path)
    # Twice in one process: every fit starts both random sequences and the ids afresh.
    for attempt in range(2):
        clf = BidGPClassifier(mode="run", prune=None, **params).fit(X, y)
        clf.save(tmp_path / "py.txt")
        assert (tmp_path / "py.txt").read_bytes() == cli.read_bytes(), f"fit {attempt}"
    # The command line's classifier read back predicts what the fitted one predicts.
    assert np.array_equal(BidGPClassifier.load(cli).predict(X), clf.predict(X))
    # Pruning in fit is bidgp-prune's on the training set.
    pruned = tmp_path / "cli.pruned.txt"
    subprocess.run([tool("BIDGP_PRUNE", "bidgp-prune"), str(cli), str(examples / name /
                    "train.txt"), str(len(y)), "-o", str(pruned)], check=True,
                   stdout=subprocess.DEVNULL)
    clf = BidGPClassifier(mode="run", prune="accuracy", **params).fit(X, y)
    clf.save(tmp_path / "py.pruned.txt")
    assert (tmp_path / "py.pruned.txt").read_bytes() == pruned.read_bytes()


def predict_lines(solution, data, n):
    out = subprocess.run([tool("BIDGP_PREDICT", "bidgp-predict"), str(solution), str(data),
                          str(n), "--no-labels"], check=True, capture_output=True, text=True)
    return [line.split() for line in out.stdout.splitlines()]


def test_saved_classifiers_work_both_ways(iris, examples, tmp_path):
    X, y, X_test, y_test = iris
    features = tmp_path / "features.txt"
    np.savetxt(features, X_test, fmt="%.17g")
    clf = BidGPClassifier(mode="run", n_epochs=100, random_state=3).fit(X, y)
    clf.save(tmp_path / "model.txt")
    lines = predict_lines(tmp_path / "model.txt", features, len(X_test))
    assert [int(w[1]) for w in lines] == list(clf.predict(X_test))
    assert [w[2] for w in lines] == [f"{b:.3f}" for b in clf.predict_bid(X_test)]
    loaded = BidGPClassifier.load(tmp_path / "model.txt")
    assert list(loaded.classes_) == [0, 1, 2] and loaded.n_features_in_ == 4
    assert np.array_equal(loaded.predict(X_test), clf.predict(X_test))
    assert loaded.programs_ == clf.programs_
    # The text is bidgp-show's.
    show = subprocess.run([tool("BIDGP_SHOW", "bidgp-show"), str(tmp_path / "model.txt")],
                          check=True, capture_output=True, text=True).stdout
    assert clf.describe() == show


def test_string_labels_and_data_frames(iris, tmp_path):
    pd = pytest.importorskip("pandas")
    X, y, X_test, y_test = iris
    names = np.array(["setosa", "versicolor", "virginica"], dtype=object)
    columns = ["sepal length", "sepal width", "petal length", "petal width"]
    frame = pd.DataFrame(X, columns=columns)
    by_name = BidGPClassifier(mode="run", n_epochs=100, random_state=2).fit(frame, names[y])
    by_code = BidGPClassifier(mode="run", n_epochs=100, random_state=2).fit(X, y)
    assert list(by_name.classes_) == list(names)
    assert list(by_name.feature_names_in_) == columns
    predicted = by_name.predict(pd.DataFrame(X_test, columns=columns))
    assert list(predicted) == list(names[by_code.predict(X_test)])
    by_name.save(tmp_path / "named.txt")
    assert (tmp_path / "named.txt.classes").read_text().splitlines() == [
        "bidgp-classes 1", "0\tsetosa", "1\tversicolor", "2\tvirginica"]
    loaded = BidGPClassifier.load(tmp_path / "named.txt")
    assert list(loaded.predict(X_test)) == list(predicted)
    # Labels that are whole numbers are the classes themselves; the classes file says they
    # are numbers, and replaces the stale one.
    by_code.save(tmp_path / "named.txt")
    assert (tmp_path / "named.txt.classes").read_text().splitlines() == [
        "bidgp-classes 1", "0\t0", "1\t1", "2\t2"]
    # Labels of other whole numbers reach the engine as they are.
    shifted = BidGPClassifier(mode="run", n_epochs=100, random_state=2).fit(X, y * 10 - 7)
    assert [a[1] for a in shifted._model.agents] == [a[1] * 10 - 7 for a in
                                                     by_code._model.agents]


def test_in_scikit_learns_tools(iris):
    X, y, X_test, y_test = iris
    pipe = Pipeline([("scale", MinMaxScaler()),
                     ("bidgp", BidGPClassifier(mode="run", n_epochs=100, random_state=0))])
    assert pipe.fit(X, y).score(X_test, y_test) > 0.6
    scores = cross_val_score(BidGPClassifier(mode="run", n_epochs=50, random_state=0), X, y, cv=3)
    assert scores.shape == (3,) and np.all(scores > 0.4)
    grid = GridSearchCV(BidGPClassifier(mode="run", n_epochs=50, random_state=0),
                        {"max_size": [8, 16], "prune": [None, "balanced"]}, cv=3).fit(X, y)
    assert grid.best_params_["max_size"] in (8, 16)
    assert grid.best_estimator_.score(X_test, y_test) > 0.4


def test_report_lines_only_when_verbose(iris, capsys):
    X, y, _, _ = iris
    quiet = BidGPClassifier(mode="run", n_epochs=20, random_state=1).fit(X, y)
    assert capsys.readouterr().out == ""
    lines = quiet.fit_report_.splitlines()
    assert lines[0] == "dataset fit category at index 0 is 0 number of patterns of 0 is 33 (=33)"
    assert "PROGR START TRAINING FOR ACTION 2" in lines
    assert any(line.startswith("STATS main fit E20 20 H ") for line in lines)
    BidGPClassifier(mode="run", n_epochs=20, random_state=1, verbose=1).fit(X, y)
    # The same lines, CPU times aside.
    printed = capsys.readouterr().out.splitlines()
    assert [w for w in printed if not w.startswith("RUSAGE")] == [
        w for w in lines if not w.startswith("RUSAGE")]


# Bad input: scikit-learn's errors or the estimator's own, all ValueError, with what to fix.
BAD_INPUT = [
    # (NaN is a missing value, read as the training median: test_tables.py)
    ("infinity", lambda X, y: (X * np.inf, y), {}, "infinity"),
    ("1-d features", lambda X, y: (X[:, 0], y), {}, "Expected 2D array"),
    ("labels too short", lambda X, y: (X, y[:-1]), {}, "inconsistent numbers of samples"),
    ("no features", lambda X, y: (X[:, :0], y), {}, "0 feature"),
    ("real labels", lambda X, y: (X, y + 0.5), {}, "Unknown label type"),
    ("one class", lambda X, y: (X[y == 1], y[y == 1]), {}, "at least 2 classes"),
    ("one sample", lambda X, y: (X[:1], y[:1]), {}, "n_samples=1"),
    ("too few samples", lambda X, y: (X[:5], np.array([0, 1, 2, 0, 1])), {},
     "too few samples for the point population"),
    ("points beyond half the samples", lambda X, y: (X, y), {"n_points": 50},
     "too few samples for the point population: n_samples=99"),
    ("fewer points than classes", lambda X, y: (X, y), {"n_points": 2},
     "needs one point per class"),
    ("bad prune", lambda X, y: (X, y), {"prune": "most"}, "prune must be"),
    ("sizes reversed", lambda X, y: (X, y), {"min_size": 9, "max_size": 3}, "max_size"),
    ("programs too long", lambda X, y: (X, y), {"max_size": 10**9},
     "max_size must be at most 65536, got 1000000000"),
    ("programs too long at least", lambda X, y: (X, y), {"min_size": 2**16 + 1,
                                                         "max_size": 2**17}, "min_size must be"),
    ("probability", lambda X, y: (X, y), {"p_add": 1.5}, "p_add must be a probability"),
    ("agents", lambda X, y: (X, y), {"n_agents": 0}, "n_agents must be"),
    ("jobs", lambda X, y: (X, y), {"n_jobs": 0}, "n_jobs must be"),
    ("no time", lambda X, y: (X, y), {"time_budget": 0}, "time_budget must be None, 'none' or a number"),
    ("endless time", lambda X, y: (X, y), {"time_budget": float("inf")}, "at most 31536000"),
]


@pytest.mark.parametrize("name,change,params,message", BAD_INPUT, ids=[c[0] for c in BAD_INPUT])
def test_bad_input(iris, name, change, params, message):
    X, y, _, _ = iris
    Xb, yb = change(X, y)
    with pytest.raises(ValueError, match=message):
        BidGPClassifier(mode="run", n_epochs=2, random_state=0, **params).fit(Xb, yb)


def test_bad_prediction_input(iris):
    X, y, X_test, _ = iris
    clf = BidGPClassifier(mode="run", n_epochs=2, random_state=0).fit(X, y)
    with pytest.raises(ValueError, match="X has 3 features, but BidGPClassifier is expecting 4"):
        clf.predict(X_test[:, :3])
    # Gaps the training X did not have read as its medians, with a warning (test_tables.py).
    with pytest.warns(UserWarning, match="missing value"):
        clf.predict(np.full((2, 4), np.nan))


def test_fatal_errors_are_value_errors(iris, tmp_path):
    X, y, _, _ = iris
    bad = tmp_path / "bad.txt"
    bad.write_text("bidgp-solution 99\n")
    for _ in range(3):
        with pytest.raises(ValueError, match=r"^error in file solution\.cpp function "
                           r"readSolution line \d+: unknown solution file version\.\.\. exiting$"):
            BidGPClassifier.load(bad)
    # A fatal check in the middle of training (two points cannot tell 300 agents apart; a
    # zero report interval stops the first epoch), again and again: what was made so far is
    # freed, and the next fit is unharmed.
    with pytest.raises(ValueError, match="cannot find enough distinct initial agents"):
        BidGPClassifier(mode="run", n_agents=300, n_points=2, random_state=0).fit(X[:4], [0, 0, 1, 1])
    longs = {"seed": 1, "numTests": 20, "numAgents": 20, "numEpochs": 5, "outputMod": 0,
             "minIndSize": 4, "maxIndSize": 16}
    doubles = {"pBidDelete": 0.5, "pBidAdd": 0.5, "pBidMutate": 0.5, "pBidSwap": 0.5}
    for _ in range(50):
        with pytest.raises(ValueError, match=r"^error in file train\.cpp function train line "
                           r"\d+: outputMod must not be zero\.\.\. exiting$"):
            _core.fit(X, y.astype(np.int32), longs, doubles)
    a = BidGPClassifier(mode="run", n_epochs=20, random_state=4).fit(X, y)
    b = BidGPClassifier(mode="run", n_epochs=20, random_state=4).fit(X, y)
    assert a._model.agents == b._model.agents


def test_fits_in_threads_build_what_each_builds_alone(iris):
    """Fits in several threads at once (each with its own random sequences and agent ids)
    build and report what each builds alone; so does one fit with several engine threads."""
    X, y, X_test, _ = iris
    seeds = [11, 12, 13, 14]

    def report(c):
        return [line for line in c.fit_report_.splitlines() if not line.startswith("RUSAGE")]

    fitted = [BidGPClassifier(mode="run", n_epochs=150, random_state=s).fit(X, y) for s in seeds]
    alone = [c._model.agents for c in fitted]
    together = [None] * len(seeds)

    def work(i):
        together[i] = BidGPClassifier(mode="run", n_epochs=150, random_state=seeds[i]).fit(X, y)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(seeds))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert [c._model.agents for c in together] == alone
    assert [report(c) for c in together] == [report(c) for c in fitted]
    wide = BidGPClassifier(mode="run", n_epochs=150, random_state=seeds[0], n_jobs=2).fit(X, y)
    assert wide._model.agents == alone[0]
    assert np.array_equal(wide.predict(X_test), together[0].predict(X_test))


def test_random_state_forms(iris):
    X, y, _, _ = iris
    a = BidGPClassifier(mode="run", n_epochs=10, random_state=np.random.RandomState(5)).fit(X, y)
    b = BidGPClassifier(mode="run", n_epochs=10, random_state=np.random.RandomState(5)).fit(X, y)
    assert a._model.agents == b._model.agents
    BidGPClassifier(mode="run", n_epochs=10).fit(X, y)  # a fresh seed each time


def test_numpy_integer_seeds_are_the_seed_itself(iris):
    """A NumPy integer (what a grid over np.arange or a frame's column hands over) is the
    trainer's seed, as the same Python int is; one beyond the seed's range is refused."""
    X, y, _, _ = iris
    plain = BidGPClassifier(mode="run", n_epochs=10, random_state=7).fit(X, y)._model.agents
    for seed in (np.int64(7), np.int32(7), np.uint8(7), np.uint64(7), np.arange(10)[7]):
        got = BidGPClassifier(mode="run", n_epochs=10, random_state=seed).fit(X, y)._model.agents
        assert got == plain, type(seed)
    assert BidGPClassifier(mode="run", n_epochs=10, random_state=8).fit(X, y)._model.agents != plain
    with pytest.raises(ValueError, match="does not fit the seed"):
        BidGPClassifier(mode="run", n_epochs=10, random_state=np.uint64(2**63)).fit(X, y)


LABEL_KINDS = [
    # (name, the labels of classes 0, 1, 2, their names in the classes file)
    ("whole-number floats", np.array([0.0, 1.0, 2.0]), ["0.0", "1.0", "2.0"]),
    ("negative whole-number floats", np.array([-3.0, 0.0, 100.0]), ["-3.0", "0.0", "100.0"]),
    ("integers", np.array([0, 1, 2]), ["0", "1", "2"]),
    ("integers beyond 32 bits", np.array([-2**40, 7, 2**62]), [str(-2**40), "7", str(2**62)]),
    ("strings", np.array(["a", "b c", "é"]), ["a", "b c", "é"]),
    ("strings that read as numbers", np.array(["1", "1.0", "true"]),
     ['"1"', '"1.0"', '"true"']),
    ("strings with a tab, quotes, nothing", np.array(["", '"q"', "x\ty"]),
     ['""', '"\\"q\\""', '"x\\ty"']),
    # A line of the classes file ends at a line feed alone, whatever else a name holds.
    ("strings with other line separators", np.array(["a\u2028b\u2029", "c\x0bd\x0c", "e\x1cf\x85"]),
     ["a\u2028b\u2029", "c\x0bd\x0c", "e\x1cf\x85"]),
]


@pytest.mark.parametrize("name,labels,written", LABEL_KINDS, ids=[c[0] for c in LABEL_KINDS])
def test_labels_round_trip_through_save_and_load(iris, tmp_path, name, labels, written):
    X, y, X_test, y_test = iris
    clf = BidGPClassifier(mode="run", n_epochs=20, random_state=1).fit(X, labels[y])
    score = clf.score(X_test, labels[y_test])
    clf.save(tmp_path / "m.txt")
    lines = (tmp_path / "m.txt.classes").read_bytes().decode("utf-8").split("\n")[:-1]
    assert [line.split("\t", 1)[1] for line in lines[1:]] == written
    loaded = BidGPClassifier.load(tmp_path / "m.txt")
    assert loaded.classes_.dtype.kind == clf.classes_.dtype.kind or (
        loaded.classes_.dtype == object and clf.classes_.dtype.kind == "U")
    assert [type(c) for c in loaded.classes_] == [type(c) for c in clf.classes_] or \
        clf.classes_.dtype.kind == "U"
    assert list(loaded.classes_) == list(clf.classes_)
    assert loaded.score(X_test, labels[y_test]) == score
    assert list(loaded.predict(X_test)) == list(clf.predict(X_test))


def test_booleans_round_trip(iris, tmp_path):
    X, y, X_test, y_test = iris
    clf = BidGPClassifier(mode="run", n_epochs=20, random_state=1).fit(X, y == 0)
    clf.save(tmp_path / "m.txt")
    assert (tmp_path / "m.txt.classes").read_text().splitlines()[1:] == ["0\tfalse",
                                                                         "1\ttrue"]
    loaded = BidGPClassifier.load(tmp_path / "m.txt")
    assert loaded.classes_.dtype == bool
    assert loaded.score(X_test, y_test == 0) == clf.score(X_test, y_test == 0)


def test_a_lost_or_foreign_classes_file(iris, tmp_path):
    X, y, _, _ = iris
    names = np.array(["setosa", "versicolor", "virginica"])
    BidGPClassifier(mode="run", n_epochs=20, random_state=1).fit(X, names[y]).save(tmp_path / "m.txt")
    classes = tmp_path / "m.txt.classes"
    good = classes.read_text()
    # Classes files made by hand beside a solution, as beside a bidgp run's: no sums to check
    # (test_robust covers the sums).
    (tmp_path / "m.txt.sums").unlink()
    cases = [
        # (classes file text or None, error or None, warning or None)
        (None, None, "no classes file .*m.txt.classes: the classes are the category numbers "
         "0 to 2"),
        ("bidgp-classes 1\n0\tsetosa\n1\tversicolor\n", "names no class 2 of the classifier",
         None),
        (good + "3\textra\n", "names class 3, which the classifier does not have", None),
        ("0\tsetosa\n", "not a classes file", None),
        ("bidgp-classes 1\n0 setosa\n", "line 2: not LABEL<TAB>NAME", None),
    ]
    for text, error, warning in cases:
        if text is None:
            classes.unlink()
        else:
            classes.write_text(text)
        if error:
            with pytest.raises(ValueError, match=error):
                BidGPClassifier.load(tmp_path / "m.txt")
        else:
            with pytest.warns(UserWarning, match=warning):
                assert list(BidGPClassifier.load(tmp_path / "m.txt").classes_) == [0, 1, 2]


def test_save_checks_both_targets_before_writing(iris, tmp_path):
    X, y, _, _ = iris
    old = BidGPClassifier(mode="run", n_epochs=20, random_state=1).fit(X, np.array(["a", "b", "c"])[y])
    new = BidGPClassifier(mode="run", n_epochs=20, random_state=2).fit(X, y * 1.0)
    old.save(tmp_path / "m.txt")
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    for name, make in (("a FIFO", os.mkfifo), ("a folder", os.mkdir)):
        target = tmp_path / "m.txt.classes"
        target.unlink()
        make(target)
        with pytest.raises(ValueError, match="m.txt.classes: it exists and is not a regular "
                                             "file"):
            new.save(tmp_path / "m.txt")  # a FIFO would hang an open for writing
        assert (tmp_path / "m.txt").read_bytes() == before["m.txt"], name
        target.rmdir() if target.is_dir() else target.unlink()
        (tmp_path / "m.txt.classes").write_bytes(before["m.txt.classes"])
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(before)  # no temporary left
    with pytest.raises(ValueError, match="no such folder"):
        new.save(tmp_path / "none" / "m.txt")
