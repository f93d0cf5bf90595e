"""Real tables through the estimator: data frames with category columns and gaps read as
bidgp-fit reads their CSV file, NaN, the output of scikit-learn's encoders (sparse too), the
warnings of suspicious columns."""
import os
import pickle
import shutil
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest
import scipy.sparse

from bidgp import BidGPClassifier
from conftest import ROOT, tool

FIT = ROOT / "tools" / "bidgp-fit"


def table(n, seed=1):
    """A table of a category column, numbers with gaps ('?', empty), a category with gaps
    and a two-valued column; the classes differ in colour and size."""
    rng = np.random.RandomState(seed)
    rows = []
    for i in range(n):
        kind = "x" if i % 3 else "y"
        colour = rng.choice(["red", "blue"] if kind == "x" else ["blue", "green"])
        size = "%.1f" % rng.normal(3 if kind == "x" else 5, 1) if rng.rand() > 0.2 else \
            rng.choice(["?", ""])
        rows.append([size, colour, rng.choice(["a", "b", "?"]), rng.choice(["h", "t"]), kind])
    return rows


def write_csv(path, rows):
    path.write_text("size,colour,grade,coin,kind\n" + "".join(",".join(r) + "\n" for r in rows))
    return path


def run(*args):
    bindir = os.path.dirname(tool("BIDGP_BIN", "bidgp"))
    return subprocess.run([sys.executable, str(FIT), *map(str, args)], capture_output=True,
                          text=True, env=dict(os.environ, BIDGP_BIN_DIR=bindir))


def quiet(f, *args):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return f(*args)


def test_a_frame_is_the_csv_file_bidgp_fit_reads(tmp_path):
    if shutil.which("parallel") is None:
        pytest.skip("GNU parallel is not installed")
    train = write_csv(tmp_path / "train.csv", table(45))
    new = write_csv(tmp_path / "new.csv", table(12, seed=2) + [["", "purple", "c", "h", "x"]])
    r = run(train, "-o", tmp_path / "model", "--seeds", "1", "--set", "numEpochs=5",
            "--no-search", "--quiet", "-j", "1")
    assert r.returncode == 0, r.stderr
    # pandas reads '?' as text (so size is an object column of numbers and gaps) and the
    # empty field as NaN.
    frame = pd.read_csv(train)
    assert frame["size"].dtype == object and frame["size"].isna().any()
    X, y = frame.drop(columns="kind"), frame["kind"]
    clf = BidGPClassifier(n_seeds=1, n_epochs=5, search=False, random_state=1).fit(X, y)
    assert clf.n_features_in_ == 4 and list(clf.feature_names_in_) == list(X.columns)
    clf.save(tmp_path / "est.txt")
    assert (tmp_path / "est.txt").read_text() == (tmp_path / "model" / "model.txt").read_text()
    # Predictions of new rows (a gap, a value never seen) as bidgp-fit predict's.
    r = run("predict", tmp_path / "model", new)
    assert r.returncode == 0, r.stderr
    X_new = pd.read_csv(new).drop(columns="kind")
    with pytest.warns(UserWarning, match=r"X column 'colour': 1 value the training X did not "
                                         r"have \('purple'\): read as none of its values"):
        pred = clf.predict(X_new)
    assert list(pred) == r.stdout.split()[1:]
    # Kept by save and load and by pickle.
    assert (tmp_path / "est.txt.encoding").exists()
    for again in (BidGPClassifier.load(tmp_path / "est.txt"), pickle.loads(pickle.dumps(clf))):
        assert again.n_features_in_ == 4
        assert np.array_equal(quiet(again.predict, X_new), pred)


def test_gaps_and_categories_of_arrays(tmp_path):
    rng = np.random.RandomState(0)
    y = np.arange(60) % 2
    X = np.column_stack([rng.normal(y, 0.3), rng.normal(0, 1, 60)])
    X[::7, 0] = np.nan
    clf = BidGPClassifier(mode="run", n_epochs=5, random_state=0).fit(X, y)
    assert clf.n_features_in_ == 2 and clf._model.data_width == 3  # the gaps' indicator
    median = np.median(X[~np.isnan(X[:, 0]), 0])
    assert clf._encoding["columns"][0] == {"name": "1", "kind": "number", "median": median,
                                           "gaps": True}
    filled = X.copy()
    gone = np.isnan(filled[:, 0])
    filled[gone, 0] = median
    with_gaps = np.column_stack([filled[:, 0], gone, filled[:, 1]])
    assert np.array_equal(clf._model.predict(with_gaps, 1)[0], clf._bids(X)[0])
    # A run on numbers without gaps is the trainer's run as before: no encoding file.
    plain = BidGPClassifier(mode="run", n_epochs=5, random_state=0).fit(filled, y)
    plain.save(tmp_path / "p.txt")
    assert not (tmp_path / "p.txt.encoding").exists()
    assert plain._model.data_width == 2
    # Columns named as categories by position; a frame's numbers are numbers unless named.
    codes = np.column_stack([rng.randint(0, 3, 60), X[:, 1]])
    clf = BidGPClassifier(mode="run", n_epochs=5, random_state=0, categorical=[0]).fit(codes, y)
    assert clf._encoding["columns"][0]["values"] == ["0.0", "1.0", "2.0"]
    assert clf._model.data_width == 4
    frame = pd.DataFrame({"a": ["p", "q"] * 30, "b": X[:, 1]})
    with pytest.raises(ValueError, match=r"X column 'a', row 0: 'p' is not a finite number "
                                         r"\(give categorical=\['a'\] to read the column"):
        BidGPClassifier(mode="run", n_epochs=5, categorical=None).fit(frame, y)
    with pytest.raises(ValueError, match="categorical must be 'auto', None or a list"):
        BidGPClassifier(categorical="all").fit(X, y)
    with pytest.raises(ValueError, match="categorical names column 'c', which X does not have"):
        BidGPClassifier(categorical=["c"]).fit(frame, y)
    with pytest.raises(ValueError, match="X column 'b', row 3: 'z' is not a finite number"):
        BidGPClassifier(categorical=["a"]).fit(frame.astype({"b": object}).assign(
            b=lambda f: f["b"].where(f.index != 3, "z")), y)
    with pytest.raises(ValueError, match="infinity"):
        BidGPClassifier().fit(np.where(np.isnan(X), np.inf, X), y)


def test_the_output_of_scikit_learns_encoders(iris):
    from sklearn.compose import make_column_transformer
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import OneHotEncoder
    X, y, _, _ = iris
    frame = pd.DataFrame({"petal": X[:, 2], "band": pd.cut(X[:, 3], 4, labels=list("abcd"))})
    predicted = []
    for sparse in (True, False):
        kw = {"sparse_output" if "sparse_output" in OneHotEncoder().get_params() else
              "sparse": sparse}
        pipe = make_pipeline(
            make_column_transformer((OneHotEncoder(**kw), ["band"]), remainder="passthrough",
                                    sparse_threshold=1.0),
            BidGPClassifier(mode="run", n_epochs=5, random_state=0))
        assert scipy.sparse.issparse(pipe[0].fit_transform(frame)) == sparse
        predicted.append(pipe.fit(frame, y).predict(frame))
    assert np.array_equal(*predicted)
    # A category column of its own, with the same figures as the encoder's indicators.
    dense = OneHotEncoder(**{k: False for k in kw}).fit_transform(frame[["band"]])
    a = BidGPClassifier(mode="run", n_epochs=5, random_state=0).fit(frame[["band"]], y)
    b = BidGPClassifier(mode="run", n_epochs=5, random_state=0).fit(dense, y)
    assert np.array_equal(a.predict(frame[["band"]]), b.predict(dense))
    # A sparse X beyond the size made dense is refused before any work.
    with pytest.raises(ValueError, match="makes a sparse X dense only up to 50000000 cells"):
        BidGPClassifier().fit(scipy.sparse.csr_matrix((99, 10**6)), y)


def test_suspicious_columns_are_warned_of_and_kept():
    rng = np.random.RandomState(3)
    y = np.repeat(["no", "yes"], 20)
    frame = pd.DataFrame({"Id": np.arange(40) + 7, "same": 1.0, "answer": (y == "yes") * 3.0 +
                          rng.rand(40), "noise": rng.rand(40)})
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        clf = BidGPClassifier(mode="run", n_epochs=3, random_state=0).fit(frame, y)
    said = [str(w.message) for w in caught if issubclass(w.category, UserWarning)]
    assert said == [
        "X column 'Id' looks like an id (its name), yet it is a feature; leave it out of X",
        "X column 'same' holds the one value '1' on every row: it tells no class apart; leave "
        "it out of X",
        "X column 'answer' alone tells the training classes apart (a threshold at %s gives "
        "every training row its class): a likely leak of the answer; leave it out of X"
        % ("%.6g" % ((frame["answer"][y == "no"].max() + frame["answer"][y == "yes"].min()) / 2))]
    assert clf.n_features_in_ == 4
