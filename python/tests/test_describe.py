"""describe() with the names a classifier was fitted with, held to bidgp-show's text."""

import subprocess

import numpy as np
import pytest

from bidgp import BidGPClassifier
from conftest import tool

NAMES = np.array(["setosa", "versi color", "virginica"], dtype=object)
# A plain word, names bidgp-show brackets, and one with the brackets' own characters.
COLUMNS = ["sepal_length", "sepal width", "petal length [cm]", "petal.width"]


def show(tmp_path, model, classes=None, features=None):
    cmd = [tool("BIDGP_SHOW", "bidgp-show"), str(model)]
    if classes is not None:
        path = tmp_path / "classes.txt"
        path.write_text("bidgp-classes 1\n" + "".join(f"{i}\t{n}\n" for i, n in enumerate(classes)))
        cmd += ["--classes", str(path)]
    if features is not None:
        path = tmp_path / "features.txt"
        path.write_text("bidgp-features 1\n" + "".join(f"{k}\t{n}\n" for k, n in
                                                        enumerate(features, 1)))
        cmd += ["--features", str(path)]
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


@pytest.mark.parametrize("frame, labels, readout, placement", [
    (True, True, True, True),     # names of both kinds, a readout
    (True, False, False, True),   # feature names only, by the highest bid
    (False, True, True, True),    # class names only: features as x1 ...
    (True, True, True, False),    # wider than a program reads: an input map
])
def test_describe_uses_the_fitted_names(iris, tmp_path, frame, labels, readout, placement):
    pd = pytest.importorskip("pandas")
    X, y, _, _ = iris
    columns = COLUMNS
    if not placement:
        # 70 columns: more than a program addresses, so the fit places the informative ones.
        rng = np.random.RandomState(0)
        X = np.hstack([X, rng.rand(len(X), 66)])
        columns = COLUMNS + ["noise %d" % k for k in range(66)]
    data = pd.DataFrame(X, columns=columns) if frame else X
    target = NAMES[y] if labels else y
    clf = BidGPClassifier(n_seeds=2, n_epochs=20, readout=readout, search=False,
                          random_state=1).fit(data, target)
    clf.save(tmp_path / "m.txt")
    text = clf.describe()
    assert text == show(tmp_path, tmp_path / "m.txt", NAMES if labels else [0, 1, 2],
                        columns if frame else None)
    programs = text.split("(instructions marked")[1]
    # A name that is not a plain word is bracketed (which agents are kept varies with the fit).
    bracketed = "[petal length [cm]]" in programs or "[noise " in programs
    assert "x[" not in programs and bracketed == frame
    if not placement:
        assert "input map" in text


def test_describe_without_names_is_bidgp_shows_plain_text(iris, tmp_path):
    X, y, _, _ = iris
    clf = BidGPClassifier(mode="run", n_epochs=30, random_state=3).fit(X, y)
    clf.save(tmp_path / "m.txt")
    assert clf.describe() == show(tmp_path, tmp_path / "m.txt")
