#!/usr/bin/python3
"""Reproduces the table of single runs in docs/results.md: every data set, unscaled and scaled,
with the parameters chosen by a sweep (the configuration with the best mean training hit
fraction), over seeds 1 to 10; then every run's classifier pruned on its training set and
measured on the test set.
Usage: examples/results.py [RESULTS_DIR] (default results/); runs are cached there.
"""
import os
import re
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from bidgptools import runlog, sweep  # noqa: E402

BUILD = os.path.join(ROOT, "build")
SEEDS = [str(s) for s in range(1, 11)]
# (name, parameter file, chosen values)
CHOSEN = [
    ("iris", "examples/iris/params.txt", {"numAgents": 20, "numTests": 40, "maxIndSize": 16}),
    ("iris scaled", "examples/iris/scaled/params.txt",
     {"numAgents": 20, "numTests": 40, "maxIndSize": 32}),
    ("wine", "examples/wine/params.txt", {"numAgents": 20, "numTests": 20, "maxIndSize": 32}),
    ("wine scaled", "examples/wine/scaled/params.txt",
     {"numAgents": 20, "numTests": 40, "maxIndSize": 16}),
    ("breastcancer", "examples/breastcancer/params.txt",
     {"numAgents": 20, "numTests": 20, "maxIndSize": 16}),
    ("breastcancer scaled", "examples/breastcancer/scaled/params.txt",
     {"numAgents": 20, "numTests": 40, "maxIndSize": 16}),
    ("shuttle", "examples/shuttle/params.txt", {"numAgents": 100, "maxIndSize": 24}),
    ("shuttle scaled", "examples/shuttle/scaled/params.txt",
     {"numAgents": 50, "maxIndSize": 48}),
]

STATS = re.compile(r"^STATS main \S+ E-?\d+ -?\d+ H (\d+) (\S+) .* CATS((?: -?\d+)+) CONF((?: \d+)+)$")


def test_report(text):
    """Hit fraction and detection rates of the last STATS report line of a text."""
    lines = [l for l in text.splitlines() if l.startswith("STATS main")]
    m = STATS.match(lines[-1])
    cats = [int(c) for c in m.group(3).split()]
    conf = [int(c) for c in m.group(4).split()]
    k = len(cats)
    rates = {c: conf[i * k + i] / max(1, sum(conf[i * k:(i + 1) * k])) for i, c in enumerate(cats)}
    return float(m.group(2)), rates


def rng(values):
    return "%.3f (%.3f-%.3f)" % (statistics.mean(values), min(values), max(values))


def main():
    results = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "results"))
    rows = []
    for name, pfile, values in CHOSEN:
        pfile = os.path.join(ROOT, pfile)
        folder = os.path.join(results, name.replace(" ", "_"))
        grid = [(k, [str(v)]) for k, v in values.items()]
        runs = sweep.plan(pfile, SEEDS, grid, folder, keep_solutions=True)
        sweep.execute(runs, os.path.join(BUILD, "bidgp"), folder, ["-j", "14"])
        params = dict((e[1], e[2]) for e in reversed(sweep.read_params(runs[0][2])))
        fractions, kept, cpu, det, pruned, pruned_kept, pruned_det = [], [], [], {}, [], [], {}
        for out in (r.outfile for r in runs):
            log = runlog.read(out)
            test = [r for r in log.reports if r["parts"] is not None][-1]
            fractions.append(test["fraction"])
            for c, r in runlog.detection_rates(test).items():
                det.setdefault(c, []).append(r)
            kept.append(sum(runlog.kept_per_action(log).values()))
            cpu.append(log.rusage[-1]["traintime"])
            sol = out.replace(".out", ".solution")
            small = sol + ".pruned"
            cwd = os.path.dirname(pfile)
            subprocess.run([os.path.join(BUILD, "bidgp-prune"), sol, params["trainDataFile"],
                            params["trainNumPatterns"], "-o", small], cwd=cwd, check=True,
                           stdout=subprocess.DEVNULL)
            p = subprocess.run([os.path.join(BUILD, "bidgp-predict"), small, params["testDataFile"],
                                params["testNumPatterns"]], cwd=cwd, check=True,
                               capture_output=True, text=True)
            frac, rates = test_report(p.stdout)
            pruned.append(frac)
            for c, r in rates.items():
                pruned_det.setdefault(c, []).append(r)
            with open(small) as f:
                pruned_kept.append(int(re.search(r"^agents (\d+)$", f.read(), re.M).group(1)))
        setting = "agents %s, points %s, epochs %s, program %s-%s" % (
            params["numAgents"], params["numTests"], params["numEpochs"], params["minIndSize"],
            params["maxIndSize"])
        rows.append("| %s | %s | %s | %s | %.1f | %.2f | %s | %s | %.1f |" % (
            name, setting, rng(fractions),
            " ".join("%d:%.2f" % (c, statistics.mean(v)) for c, v in sorted(det.items())),
            statistics.mean(kept), statistics.mean(cpu), rng(pruned),
            " ".join("%d:%.2f" % (c, statistics.mean(v)) for c, v in sorted(pruned_det.items())),
            statistics.mean(pruned_kept)))
    print("| data set | parameters | test hit fraction, mean (range) | detection per class | "
          "agents kept | training CPU s | pruned: test hit fraction | pruned: detection | "
          "pruned: agents |")
    print("|---|---|---|---|---:|---:|---|---|---:|")
    for r in rows:
        print(r)


if __name__ == "__main__":
    main()
