#!/usr/bin/python3
"""bidgp-fit against a decision tree and a random forest on the folds of a shared set's
training set, bidgp-fit trained again on each fold's training part so that no run has seen the
held-out part; then, on the test set, the patterns that bidgp-fit and the tree tell apart.
Only the training set chooses; the test set is only counted.

  examples/refit_folds.py [--set zoo] [--subset N] [--draws 5] [--folds 3] [--seeds N]
                          [--results DIR]

Each fold draw is a stratified split (scikit-learn's StratifiedKFold, shuffled, random state =
the draw); a figure is the held-out predictions of one draw's folds pooled, then averaged over
the draws. bidgp-fit runs with its defaults at base seeds 1, 101 and 201; the tree
(random_state 0, as ../shared/data/baselines.md, and 0-19) and the forest (300 trees,
random_state 0) on the raw features. With --subset N the training set is a stratified sample of
N of its patterns (scikit-learn's train_test_split, random_state 0): a small set, where every
candidate tends to fit the folds perfectly. --seeds N passes bidgp-fit's --seeds (default: the
fit's own count). Fits already in DIR (default results-folds/) are
reused."""
import argparse
import concurrent.futures
import os
import subprocess
import sys

import numpy as np

from shared_results import BASES, DATA, FIT, ROOT

sys.path.insert(0, os.path.join(ROOT, "tools"))
from bidgptools.scale import write_patterns  # noqa: E402
from bidgptools.fit.strategy import measure  # noqa: E402

TREE_STATES = 20


def load(path):
    a = np.loadtxt(path, ndmin=2)
    return a[:, :-1], a[:, -1].astype(int)


def write(path, X, y):
    write_patterns(path, [(row, str(label)) for row, label in zip(X, y)])


def predicted(model, data, out):
    subprocess.run([sys.executable, FIT, "predict", model, data, "-o", out], check=True,
                   stdout=subprocess.DEVNULL)
    with open(out) as f:
        return np.array([int(v) for v in f.read().split()[1:]])  # after the header


def refit(train, test, nfeat, out, base, seeds=None):
    """bidgp-fit's defaults (with `seeds` when given) on `train`, its predictions on `test`."""
    if not os.path.exists(os.path.join(out, "summary.json")):
        more = [] if seeds is None else ["--seeds", str(seeds)]
        subprocess.run([sys.executable, FIT, train, "--num-features", str(nfeat), "-o", out,
                        "--base-seed", str(base), "--quiet", "--force", "-j", "5"] + more,
                       check=True, stdout=subprocess.DEVNULL)
    return predicted(out, test, out + ".predicted.txt")


def figures(y, p):
    """Accuracy and balanced accuracy, as bidgp-fit measures them."""
    m = measure(p, y)
    return m["fraction"], m["balanced"]


def missed(wrong):
    """The test patterns missed, by their place in the file, when they are few."""
    where = np.flatnonzero(wrong)
    if len(where) > 20:
        return "%d patterns" % len(where)
    return ", ".join(str(i) for i in where) or "none"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--set", default="zoo")
    ap.add_argument("--subset", type=int, metavar="N")
    ap.add_argument("--draws", type=int, default=5)
    ap.add_argument("--folds", type=int, default=3)
    ap.add_argument("--seeds", type=int, metavar="N", help="bidgp-fit's --seeds")
    ap.add_argument("--results", default="results-folds")
    a = ap.parse_args()
    from sklearn.ensemble import RandomForestClassifier
    from sklearn.model_selection import StratifiedKFold, train_test_split
    from sklearn.tree import DecisionTreeClassifier

    trainfile, testfile = (os.path.join(DATA, a.set, f) for f in ("train.txt", "test.txt"))
    if not os.path.isfile(trainfile):
        print("no shared data set at %s" % trainfile, file=sys.stderr)
        return 77  # the tests' code for a skip
    X, y = load(trainfile)
    nfeat = X.shape[1]
    os.makedirs(a.results, exist_ok=True)
    name = a.set
    if a.subset:
        X, _, y, _ = train_test_split(X, y, train_size=a.subset, stratify=y, random_state=0)
        name = "%s%d" % (a.set, a.subset)
        trainfile = os.path.join(a.results, name + ".train.txt")
        write(trainfile, X, y)
    others = {"tree": lambda: DecisionTreeClassifier(random_state=0),
              "forest": lambda: RandomForestClassifier(n_estimators=300, random_state=0)}
    others.update({"tree %d" % s: (lambda s=s: DecisionTreeClassifier(random_state=s))
                   for s in range(TREE_STATES)})
    pooled = {}  # (who, draw) -> [held-out labels, predictions]
    jobs = []
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        for d in range(a.draws):
            split = StratifiedKFold(a.folds, shuffle=True, random_state=d).split(X, y)
            for f, (tr, held) in enumerate(split):
                part = os.path.join(a.results, "%s-d%d-f%d" % (name, d, f))
                write(part + ".train.txt", X[tr], y[tr])
                write(part + ".held.txt", X[held], y[held])
                for who, make in others.items():
                    p = make().fit(X[tr], y[tr]).predict(X[held])
                    pooled.setdefault((who, d), [[], []])
                    pooled[who, d][0].append(y[held])
                    pooled[who, d][1].append(p)
                for b in BASES:
                    jobs.append((("bidgp-fit %d" % b, d), y[held], pool.submit(
                        refit, part + ".train.txt", part + ".held.txt", nfeat,
                        "%s-%d%s" % (part, b, "" if a.seeds is None else "-s%d" % a.seeds), b,
                        a.seeds)))
        for key, labels, job in jobs:
            pooled.setdefault(key, [[], []])
            pooled[key][0].append(labels)
            pooled[key][1].append(job.result())

    def over_draws(who):
        f = [figures(np.concatenate(pooled[who, d][0]), np.concatenate(pooled[who, d][1]))
             for d in range(a.draws)]
        return np.mean(f, axis=0), np.min(f, axis=0), np.max(f, axis=0)

    print("%s: %d draws of %d folds of the %d training patterns\n" % (
        name, a.draws, a.folds, len(y)))
    print("| model | accuracy: mean (range over draws) | balanced: mean (range) |\n|---|---|---|")
    rows = ["bidgp-fit %d" % b for b in BASES] + ["tree", "forest"]
    for who in rows:
        m, lo, hi = over_draws(who)
        print("| %s | %.3f (%.3f-%.3f) | %.3f (%.3f-%.3f) |" % (
            who, m[0], lo[0], hi[0], m[1], lo[1], hi[1]))
    fit_mean = np.mean([over_draws("bidgp-fit %d" % b)[0] for b in BASES], axis=0)
    tree_means = [over_draws("tree %d" % s)[0] for s in range(TREE_STATES)]
    print("| bidgp-fit, mean of the base seeds | %.3f | %.3f |" % tuple(fit_mean))
    print("| tree, mean of random states 0-%d | %.3f | %.3f |" % (
        (TREE_STATES - 1,) + tuple(np.mean(tree_means, axis=0))))

    # The test set: what each fit of the whole training set gets right that the tree does not,
    # and the other way round (Xt's patterns counted by their place in the file).
    Xt, yt = load(testfile)
    tree = others["tree"]().fit(X, y).predict(Xt)
    print("\ntest set: %d patterns; the tree misses %s" % (len(yt), missed(tree != yt)))
    for b in BASES:
        out = os.path.join(a.results, "%s-whole-%d" % (name, b))
        p = refit(trainfile, testfile, nfeat, out, b)
        mine, theirs = (np.flatnonzero((p == yt) & (tree != yt)),
                        np.flatnonzero((p != yt) & (tree == yt)))
        acc, bal = figures(yt, p)
        print("base seed %d: %.3f / %.3f; misses %s; right where the tree is wrong: %d, "
              "wrong where it is right: %d" % (
                  b, acc, bal, missed(p != yt),
                  len(mine), len(theirs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
