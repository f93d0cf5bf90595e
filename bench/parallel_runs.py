"""Trains several seeds of the estimator's single run on a pattern file through the estimator's
parallel-runs helper (or, with --estimator, fits BidGPClassifier with its defaults); prints a
checksum of the predictions on the file, so that runs with different n_jobs can be compared.
Time it whole, for example:

    /usr/bin/time -v /usr/bin/python3 bench/parallel_runs.py TRAIN.txt --seeds 4 --n-jobs 4

with PYTHONPATH holding the built package (build/python)."""

import argparse
import hashlib

import numpy as np

from bidgp import BidGPClassifier
from bidgp.classifier import _categories_of, _train_runs
from bidgptools.fit import rule


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("patterns", help="a pattern file: features, then the class, per line")
    ap.add_argument("--seeds", type=int, default=4, help="runs, seeds 1 to N")
    ap.add_argument("--n-jobs", type=int, default=1, help="the estimator's n_jobs")
    ap.add_argument("--estimator", action="store_true",
                    help="fit BidGPClassifier(random_state=1, n_jobs=J) with its defaults")
    args = ap.parse_args()
    data = np.loadtxt(args.patterns)
    X, y = data[:, :-1], data[:, -1].astype(int)
    if args.estimator:
        clf = BidGPClassifier(random_state=1, n_jobs=args.n_jobs).fit(X, y)
        print(hashlib.sha256(np.asarray(clf.predict(X)).tobytes()).hexdigest()[:16])
        return
    classes, codes = np.unique(y, return_inverse=True)
    labels = _categories_of(classes)[codes]
    runs = []
    for seed in range(1, args.seeds + 1):
        clf = BidGPClassifier(random_state=seed, mode="run")
        epochs = clf._size("n_epochs")
        longs = {"numAgents": clf._size("n_agents"), "numTests": clf._points(len(y), len(classes)),
                 "numEpochs": epochs, "outputMod": rule.report_every(epochs),
                 "minIndSize": clf._size("min_size"), "maxIndSize": clf._size("max_size")}
        doubles = {"pBidDelete": clf.p_delete, "pBidAdd": clf.p_add,
                   "pBidMutate": clf.p_mutate, "pBidSwap": clf.p_swap}
        runs.append(((longs, doubles), seed))
    for (model, _), seed in zip(_train_runs(X, labels, runs, args.n_jobs, "accuracy"),
                                range(1, args.seeds + 1)):
        actions, _ = model.predict(X, 1)
        print(seed, hashlib.sha256(np.asarray(actions).tobytes()).hexdigest()[:16])


if __name__ == "__main__":
    main()
