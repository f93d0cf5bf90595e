#!/usr/bin/python3
"""bidgp-fit on the shared data sets beside the project (../shared/data), beside a decision
tree's and a random forest's figures (../shared/data/baselines.md): test accuracy and balanced
accuracy, mean and range over base seeds 1, 101 and 201, with the defaults, the model's agents,
the whole fit command's seconds (-j 8 on 8 cores, the first of those the script may use, one
fit at a time) and, measured just before it on the same training file and cores, the seconds
of a RandomForestClassifier(n_estimators=300, n_jobs=8) fit. The
test sets are only measured. Prints the README's table; with --estimator, then each fit's test
figures beside those of BidGPClassifier with its defaults on the raw features (same base seed;
the build's Python module).

  examples/shared_results.py [--sets a,b] [--results DIR] [--fresh] [--check README.md]
                             [--estimator] [--jobs J] [--at-once N]

Fits already in DIR (default results-shared/) are reused. With --check, the table's rows for
the sets run are compared with the README's and a difference fails (exit 1), so that a quoted
figure is never stale."""
import argparse
import concurrent.futures
import json
import os
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIT = os.path.join(ROOT, "tools", "bidgp-fit")
DATA = os.path.join(os.path.dirname(ROOT), "shared", "data")
BASES = [1, 101, 201]
SETS = ["iris", "wine", "breastcancer", "breastcancer_original", "zoo", "sonar", "musk",
        "soybean", "vowel", "digits", "dna", "mushroom", "shuttle"]
HEAD = ("| set | accuracy: mean (range) | balanced: mean (range) | agents | fit s | "
        "forest fit s | tree | forest |\n|---|---|---|---:|---:|---:|---|---|")
# The columns of seconds, which vary from run to run (left out when a table is checked).
TIME_COLUMNS = (4, 5)
# A fit's time is within the target when it takes at most this many times the forest's fit,
# or at most TARGET_FLOOR seconds.
TARGET_RATIO, TARGET_FLOOR = 10, 10.0


def baselines():
    out = {}
    with open(os.path.join(DATA, "baselines.md")) as f:
        for line in f:
            m = re.match(r"\| (\w+) \| ([\d.]+) / ([\d.]+) \| ([\d.]+) / ([\d.]+) \|", line)
            if m:
                out[m.group(1)] = tuple(float(v) for v in m.groups()[1:])
    return out


def forest_seconds(train, base, jobs):
    """The seconds of a 300-tree forest's fit of a pattern file (features, then the label)."""
    import numpy as np
    from sklearn.ensemble import RandomForestClassifier
    data = np.loadtxt(train, ndmin=2)
    forest = RandomForestClassifier(n_estimators=300, n_jobs=jobs, random_state=base)
    start = time.perf_counter()
    forest.fit(data[:, :-1], data[:, -1].astype(int))
    return time.perf_counter() - start


def on_cores(jobs):
    """Keeps this process and what it starts to `jobs` cores (the first of those it may use),
    as the time target counts them: a fit at -j 8 on 8 cores beside a forest's on the same 8.
    Fits at once share the cores they are given."""
    cores = sorted(os.sched_getaffinity(0))
    if len(cores) > jobs:
        os.sched_setaffinity(0, cores[:jobs])


def timed_fit(args):
    """The wall seconds of a bidgp-fit command, from its start to its end (the report and the
    plot included, which its summary's "seconds" leaves out)."""
    start = time.perf_counter()
    subprocess.run([sys.executable, FIT] + args, check=True, stdout=subprocess.DEVNULL)
    return round(time.perf_counter() - start, 2)


def fit_seconds(summary):
    """The fit's wall seconds: the whole command's where they were measured."""
    return summary.get("fit_seconds", summary["seconds"])


def one(results, name, base, jobs=8):
    """The fit's summary.json, with the forest's seconds measured beside it ("forest_seconds")
    and the whole command's ("fit_seconds")."""
    out = os.path.join(results, "%s-%d" % (name, base))
    train = os.path.join(DATA, name, "train.txt")
    with open(train) as f:
        nfeat = len(f.readline().split()) - 1
    if not os.path.exists(os.path.join(out, "summary.json")):
        forest = forest_seconds(train, base, jobs)
        took = timed_fit([train, "--test", os.path.join(DATA, name, "test.txt"),
                          "--num-features", str(nfeat), "-o", out, "--base-seed", str(base),
                          "--quiet", "-j", str(jobs)])
        with open(os.path.join(out, "forest.json"), "w") as f:
            json.dump({"forest_seconds": round(forest, 2), "jobs": jobs, "fit_seconds": took}, f)
    with open(os.path.join(out, "summary.json")) as f:
        summary = json.load(f)
    try:
        with open(os.path.join(out, "forest.json")) as f:
            summary.update(json.load(f))
    except OSError:  # a fit from before the forest was timed beside it
        summary["forest_seconds"] = float("nan")
    return summary


def estimator(name, base):
    """BidGPClassifier's test accuracy and balanced accuracy with its defaults."""
    import numpy as np
    sys.path.insert(0, os.path.join(ROOT, "build", "python"))
    from bidgp import BidGPClassifier
    train, test = (np.loadtxt(os.path.join(DATA, name, f)) for f in ("train.txt", "test.txt"))
    clf = BidGPClassifier(random_state=base, n_jobs=5).fit(train[:, :-1], train[:, -1].astype(int))
    pred, y = clf.predict(test[:, :-1]), test[:, -1].astype(int)
    return (float(np.mean(pred == y)),
            float(np.mean([np.mean(pred[y == c] == c) for c in np.unique(y)])))


def row(name, fits, base):
    acc = [round(s["test"]["fraction"], 3) for s in fits]
    bal = [round(s["test"]["balanced"], 3) for s in fits]

    def spread(v):
        return "%.3f (%.3f-%.3f)" % (statistics.mean(v), min(v), max(v))

    tree, forest = base[:2], base[2:]
    at_tree = (round(statistics.mean(acc), 3) >= tree[0] and
               round(statistics.mean(bal), 3) >= tree[1])
    return "| %s | %s | %s | %.0f | %.0f | %.1f | %.3f / %.3f%s | %.3f / %.3f |" % (
        name, spread(acc), spread(bal), statistics.mean(s["agents"] for s in fits),
        statistics.mean(fit_seconds(s) for s in fits),
        statistics.mean(s["forest_seconds"] for s in fits), tree[0], tree[1],
        "" if at_tree else " (below it)", forest[0], forest[1])


def over_target(name, fits):
    """A line for each fit slower than the target, None when every fit is within it."""
    slow = ["base seed %d: %.1f s against %.1f s" % (
        s["base"], fit_seconds(s), max(TARGET_RATIO * s["forest_seconds"], TARGET_FLOOR))
        for s in fits if fit_seconds(s) > max(TARGET_RATIO * s["forest_seconds"], TARGET_FLOOR)]
    return "%s over the time target: %s" % (name, "; ".join(slow)) if slow else None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--sets", default=",".join(SETS))
    ap.add_argument("--results", default="results-shared")
    ap.add_argument("--check", metavar="README")
    ap.add_argument("--fresh", action="store_true", help="fit anew, reusing nothing")
    ap.add_argument("--estimator", action="store_true",
                    help="also fit BidGPClassifier's defaults and print both figures")
    ap.add_argument("--jobs", type=int, default=8, help="bidgp-fit -j and the forest's n_jobs")
    ap.add_argument("--at-once", type=int, default=1,
                    help="fits run at once (1, the default, for times measured alone)")
    a = ap.parse_args()
    if not os.path.isfile(os.path.join(DATA, "baselines.md")):
        print("no shared data sets at %s" % DATA, file=sys.stderr)
        return 77  # the tests' code for a skip
    names = a.sets.split(",")
    base = baselines()
    if a.at_once == 1:
        on_cores(a.jobs)
    if a.fresh and os.path.isdir(a.results):
        import shutil
        shutil.rmtree(a.results)
    os.makedirs(a.results, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(a.at_once) as pool:
        fits = {(n, b): pool.submit(one, a.results, n, b, a.jobs) for n in names for b in BASES}
        for (n, b), f in fits.items():
            f.result()["base"] = b
        rows = [row(n, [fits[n, b].result() for b in BASES], base[n]) for n in names]
    print(HEAD)
    print("\n".join(rows))
    agents = [statistics.mean(fits[n, b].result()["agents"] for b in BASES) for n in names]
    print("\nmedian agents %.0f; the fit's time target: at most %d times the forest's fit or %g s"
          % (statistics.median(agents), TARGET_RATIO, TARGET_FLOOR))
    for n in names:
        slow = over_target(n, [fits[n, b].result() for b in BASES])
        if slow:
            print(slow)
    if a.estimator:
        print("\n| set | base seed | bidgp-fit | estimator |\n|---|---:|---|---|")
        for n in names:
            for b in BASES:
                t = fits[n, b].result()["test"]
                print("| %s | %d | %.3f / %.3f | %.3f / %.3f |" % (
                    (n, b, t["fraction"], t["balanced"]) + estimator(n, b)), flush=True)
    if a.check:
        with open(a.check) as f:
            quoted = f.read().splitlines()

        def timeless(r):  # the seconds vary from run to run
            cells = r.split(" | ")
            if len(cells) <= max(TIME_COLUMNS):
                return r
            return " | ".join(c for i, c in enumerate(cells) if i not in TIME_COLUMNS)

        stale = [r for r in rows if timeless(r) not in {timeless(q) for q in quoted}]
        for r in stale:
            print("%s: not the quoted row: %s" % (a.check, r), file=sys.stderr)
        return 1 if stale else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
