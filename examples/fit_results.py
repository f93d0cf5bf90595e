#!/usr/bin/python3
"""The bidgp-fit results table of the README: every example fitted 5 times (base seeds 1, 11,
21, 31, 41, 5 seeds each), the test set only measured. Usage: examples/fit_results.py
[RESULTS_DIR] (default results-fit/); fits already there are reused. Two fits run at once."""
import concurrent.futures
import json
import os
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIT = os.path.join(ROOT, "tools", "bidgp-fit")
EX = os.path.join(ROOT, "examples")
BASES = [1, 11, 21, 31, 41]
# (name, training file, test file, extra options); the unscaled files: bidgp-fit scales them.
SETS = [
    ("iris", EX + "/iris/iris-train.csv", EX + "/iris/iris-test.csv", []),
    ("wine", EX + "/wine/train.txt", EX + "/wine/test.txt", ["--num-features", "13"]),
    ("breastcancer", EX + "/breastcancer/train.txt", EX + "/breastcancer/test.txt",
     ["--num-features", "30"]),
    ("shuttle", ROOT + "/bench/shuttle/train.txt", ROOT + "/bench/shuttle/test.txt",
     ["--num-features", "9"]),
]


def one(results, name, train, test, extra, base):
    out = os.path.join(results, "%s-%d" % (name, base))
    if not os.path.exists(os.path.join(out, "summary.json")):
        subprocess.run([sys.executable, FIT, train, "--test", test, "-o", out, "--base-seed",
                        str(base), "--quiet", "-j", "5"] + extra, check=True,
                       stdout=subprocess.DEVNULL)
    with open(os.path.join(out, "summary.json")) as f:
        return json.load(f)


def rng(values):
    return "%.3f (%.3f-%.3f)" % (statistics.mean(values), min(values), max(values))


def main():
    results = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT,
                                                                                "results-fit"))
    os.makedirs(results, exist_ok=True)
    print("| data set | test hit fraction, mean (range) | balanced accuracy, mean (range) | "
          "chosen: ensemble / single seed | agents | wall s per fit |")
    print("|---|---|---|---|---:|---:|")
    for name, train, test, extra in SETS:
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            fits = list(pool.map(lambda b: one(results, name, train, test, extra, b), BASES))
        ens = sum(1 for s in fits if s["chosen"].startswith("ensemble"))
        print("| %s | %s | %s | %d / %d | %.1f | %.1f |" % (
            name, rng([s["test"]["fraction"] for s in fits]),
            rng([s["test"]["balanced"] for s in fits]), ens, len(fits) - ens,
            statistics.mean(s["agents"] for s in fits),
            statistics.mean(s["seconds"] for s in fits)))


if __name__ == "__main__":
    main()
