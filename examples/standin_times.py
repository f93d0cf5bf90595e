#!/usr/bin/python3
"""bidgp-fit beside a random forest on two larger tables than the shared sets hold, made by
scikit-learn's make_classification in the shapes of two real tables: 26 classes of 16
features rounded to whole numbers 0-15 (16,000 training and 4,000 test patterns, the shape of
a letter-recognition table) and 6 classes of 36 features (4,435 training and 2,000 test
patterns, the shape of a satellite-image table). Each is fitted with bidgp-fit's defaults at
-j 8 and by RandomForestClassifier(n_estimators=300, n_jobs=8) on the same training file and 8
cores (the first of those the script may use), one after the other; the test set is only
measured. Prints a table of both models' test accuracy and balanced accuracy, the model's
agents and both fits' seconds.

  examples/standin_times.py [--results DIR] [--sets letter,satellite] [--jobs 8]

Fits already in DIR (default results-standins/) are reused."""
import argparse
import json
import os
import sys

import numpy as np

from shared_results import fit_seconds, on_cores, timed_fit

SHAPES = {
    # name: (classes, features, informative, training patterns, test patterns, whole numbers)
    "letter": (26, 16, 12, 16000, 4000, True),
    "satellite": (6, 36, 20, 4435, 2000, False),
}


def make(name, folder):
    """The stand-in's training and test pattern files in `folder` (made once)."""
    from sklearn.datasets import make_classification
    train, test = (os.path.join(folder, "%s-%s.txt" % (name, w)) for w in ("train", "test"))
    if os.path.exists(train) and os.path.exists(test):
        return train, test
    k, f, informative, n_train, n_test, whole = SHAPES[name]
    X, y = make_classification(n_samples=n_train + n_test, n_features=f,
                               n_informative=informative, n_redundant=f - informative,
                               n_classes=k, n_clusters_per_class=1, class_sep=1.5,
                               random_state=0)
    if whole:  # as a table of small whole numbers: each feature's range cut into 16 steps
        lo, hi = X.min(axis=0), X.max(axis=0)
        X = np.floor((X - lo) / (hi - lo) * 15.999)
    for path, rows in ((train, slice(0, n_train)), (test, slice(n_train, None))):
        with open(path, "w") as out:
            for x, c in zip(X[rows], y[rows]):
                out.write(" ".join("%.10g" % v for v in x) + " %d\n" % c)
    return train, test


def forest(train, test, jobs):
    """A 300-tree forest's fit seconds and its test accuracy and balanced accuracy."""
    import time
    from sklearn.ensemble import RandomForestClassifier
    tr, te = np.loadtxt(train, ndmin=2), np.loadtxt(test, ndmin=2)
    model = RandomForestClassifier(n_estimators=300, n_jobs=jobs, random_state=1)
    start = time.perf_counter()
    model.fit(tr[:, :-1], tr[:, -1].astype(int))
    seconds = time.perf_counter() - start
    pred, y = model.predict(te[:, :-1]), te[:, -1].astype(int)
    return {"forest_seconds": round(seconds, 2), "forest_accuracy": float(np.mean(pred == y)),
            "forest_balanced": float(np.mean([np.mean(pred[y == c] == c)
                                              for c in np.unique(y)]))}


def one(name, folder, jobs):
    train, test = make(name, folder)
    out = os.path.join(folder, name)
    if not os.path.exists(os.path.join(out, "summary.json")):
        figures = forest(train, test, jobs)
        took = timed_fit([train, "--test", test, "--num-features", str(SHAPES[name][1]),
                          "-o", out, "--quiet", "-j", str(jobs), "--force"])
        with open(os.path.join(out, "forest.json"), "w") as f:
            json.dump(dict(figures, jobs=jobs, fit_seconds=took), f)
    with open(os.path.join(out, "summary.json")) as f:
        summary = json.load(f)
    with open(os.path.join(out, "forest.json")) as f:
        summary.update(json.load(f))
    return summary


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--results", default="results-standins")
    ap.add_argument("--sets", default=",".join(SHAPES))
    ap.add_argument("--jobs", type=int, default=8)
    a = ap.parse_args()
    on_cores(a.jobs)
    os.makedirs(a.results, exist_ok=True)
    print("| stand-in | training patterns | classes | accuracy / balanced | agents | fit s | "
          "forest: accuracy / balanced | forest fit s |\n|---|---:|---:|---|---:|---:|---|---:|")
    for name in a.sets.split(","):
        s = one(name, a.results, a.jobs)
        print("| %s | %d | %d | %.3f / %.3f | %d | %.0f | %.3f / %.3f | %.1f |" % (
            name, SHAPES[name][3], SHAPES[name][0], s["test"]["fraction"],
            s["test"]["balanced"], s["agents"], fit_seconds(s), s["forest_accuracy"],
            s["forest_balanced"], s["forest_seconds"]), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
