"""The fit's runs of the binaries: the seeds' training through GNU parallel with a progress
bar, pruning, merging and measuring their classifiers."""
import os
import re
import statistics
import subprocess
import sys
import threading
import time

from . import data, readout, runlog, scale, solution
from .hosts import host_options
from .jobs import Job, run_jobs
from .cli import UserError
from .fitrule import complete_runs, keep_ensemble, pick_best, train_score
from .solution import missing_classes

EPOCH = re.compile(r"^STATS E(\d+) ")
START = re.compile(r"^PROGR START TRAINING FOR ACTION", re.M)


def run(cmd, cwd=None):
    r = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        said = (r.stderr or r.stdout).strip().splitlines()
        raise UserError("%s failed: %s" % (os.path.basename(cmd[0]), said[-1] if said else
                                           "exit status %d" % r.returncode))
    return r.stdout


def report(text):
    """Hit fraction, balanced accuracy, detection per class and the confusion matrix (rows
    the true classes, in the order of categories) of the last report line."""
    rep = runlog.parse(text).reports[-1]
    det = {c: r for c, r in runlog.detection_rates(rep).items() if r is not None}
    return {"hits": rep["hits"], "fraction": rep["fraction"],
            "balanced": statistics.mean(det.values()) if det else 0.0, "detection": det,
            "categories": rep["categories"], "confusion": rep["confusion"]}


def evaluate(model, patterns, n, cwd):
    return report(run([data.find_binary("bidgp-predict"), model, patterns, str(n)], cwd=cwd))


class Progress:
    """Progress of the seeds' runs read from their epoch lines; a bar and the time left."""

    def __init__(self, logs, actions, epochs, stream=sys.stderr):
        self.logs, self.total = logs, len(logs) * actions * (epochs + 1)
        self.epochs, self.start, self.stream = epochs, time.time(), stream

    def done(self):
        n = 0
        for log in self.logs:
            try:
                with open(log) as f:
                    text = f.read()
            except OSError:
                continue
            started = len(START.findall(text))
            last = 0
            for line in text.splitlines()[::-1]:
                m = EPOCH.match(line)
                if m:
                    last = int(m.group(1))
                    break
            if "RUSAGE" in text:
                n += self.total // len(self.logs)
            elif started:
                n += (started - 1) * (self.epochs + 1) + last
        return min(n, self.total)

    def show(self, final=False):
        f = self.done() / self.total if self.total else 1.0
        el = time.time() - self.start
        left = "%ds left" % (el * (1 - f) / f) if f > 0.02 and not final else ""
        bar = "#" * int(30 * f)
        self.stream.write("\rtraining [%-30s] %3d%% %5.0fs %s   " % (bar, 100 * f, el, left))
        if final:
            self.stream.write("\n")
        self.stream.flush()


def train_seeds(model_dir, runs_of, jobs, parallel_args, actions, epochs, quiet,
                data_files):
    """Runs the trainer once per (name, parameter text) of runs_of through run_jobs
    (GNU parallel), with a progress bar read from the runs' epoch lines."""
    runs = os.path.join(model_dir, "runs")
    bidgp = data.find_binary("bidgp")
    job_list, logs = [], []
    for name, text in runs_of:
        base = os.path.join(runs, name)
        with open(base + ".params", "w") as f:
            f.write(text)
        job_list.append(Job(args=[bidgp, base + ".params"], cwd=runs, stdout=base + ".log",
                                  stderr=base + ".err", status=base + ".status",
                                  inputs=[base + ".params"] + data_files,
                                  outputs=[base + ".solution"]))
        logs.append(base + ".log")
    hosts, rest = host_options(parallel_args)
    prog = Progress(logs, actions, epochs)
    stop = threading.Event()

    def show():  # beside the runs; run_jobs wants the main thread for its signal handlers
        while not stop.wait(0.5):
            prog.show()

    shower = threading.Thread(target=show, daemon=True)
    if not quiet:
        shower.start()
    try:
        # The bar above is the fit's; GNU parallel's would be a second one.
        results = run_jobs(job_list, os.path.join(runs, "joblog.txt"),
                           ["-j", str(jobs)] + rest, hosts, bar=False)
    finally:
        stop.set()
        if not quiet:
            shower.join()
            prog.show(final=True)
    bad = [name for (name, _), r in zip(runs_of, results) if r.status != 0]
    if bad:
        raise UserError("training failed for %s: see %s" % (
            ", ".join(bad), os.path.join(runs, bad[0] + ".err")))


def fit_setting(runs_dir, tag, seeds, n, names, train):
    """Prunes each seed's classifier of one setting on the training set (`train`, relative to
    the runs folder), then the union of the seeds with every class, searched forward from the
    best seed's pruned classifier; the union is kept where it has more training hits. Returns
    the setting's choice, with its training score (mean of hit fraction and balanced
    accuracy) and the seeds' raw classifiers that the readout may combine."""
    prune = data.find_binary("bidgp-prune")
    results = []
    for s in seeds:
        name = "seed%d%s" % (s, tag)
        sol = name + ".solution"
        missing = missing_classes(os.path.join(runs_dir, sol))
        if missing:
            print("%s: no agent for class %s" % (
                name.replace("seed", "seed ", 1),
                ", ".join("%d (%s)" % (c, names.get(c, c)) for c in missing)))
        log = run([prune, sol, train, str(n), "-o", sol + ".pruned"], cwd=runs_dir)
        with open(os.path.join(runs_dir, name + ".prune.log"), "w") as f:
            f.write(log)
        tr = evaluate(sol + ".pruned", train, n, runs_dir)
        results.append({"seed": s, "run": name, "train": tr, "missing": missing})
    complete = complete_runs(results)
    best = pick_best(results)
    chosen = best["run"] + ".solution.pruned"
    chosen_name = "seed %d" % best["seed"]
    score = train_score(best["train"])
    members = [r["run"] + ".solution" for r in complete]
    union = members[0]
    if len(members) > 1:
        union = "union%s.solution" % tag
        run([data.find_binary("bidgp-merge")] + members + ["-o", union], cwd=runs_dir)
        pruned = union[:-len(".solution")] + ".pruned"
        log = run([prune, union, train, str(n), "-o", pruned, "--start", chosen], cwd=runs_dir)
        with open(os.path.join(runs_dir, pruned[:-len(".pruned")] + ".prune.log"), "w") as f:
            f.write(log)
        ens = evaluate(pruned, train, n, runs_dir)
        if keep_ensemble(best["train"]["hits"], ens["hits"]):
            chosen, chosen_name = pruned, "ensemble of %d seeds" % len(members)
            score = train_score(ens)
    return {"chosen": chosen, "name": chosen_name, "best": best, "results": results,
            "score": score, "missing": best["missing"], "union": union,
            "members": len(members)}


def bids(model, patterns, n, cwd):
    """Every agent's bid on each of n patterns: an n x agents array."""
    import numpy as np
    out = run([data.find_binary("bidgp-predict"), model, patterns, str(n), "--bids"], cwd=cwd)
    rows = [line.split() for line in out.splitlines() if line.strip()]
    if len(rows) != n:
        raise UserError("bidgp-predict --bids gave %d lines for %d patterns" % (len(rows), n))
    return np.array(rows, dtype=float).reshape(n, -1)


def winners(model, patterns, n, cwd):
    """The class bidgp-predict names for each of n patterns."""
    out = run([data.find_binary("bidgp-predict"), model, patterns, str(n)], cwd=cwd)
    rows = [line.split() for line in out.splitlines()]
    return [int(r[1]) for r in rows if len(r) == 3 and r[0].isdigit()][:n]


def cross_validate(runs_dir, tag, outcome, rows, labels, train, jobs):
    """Both model kinds over the seeds' agents of a setting, scored on the same stratified
    folds of the training patterns (a sample of a large set): the highest-bid model pruned on
    each fold's training part, and the readout learned there (its setting chosen by the
    folds). Returns the highest-bid kind's score and the readout candidate (None without
    agents)."""
    import numpy as np
    union = outcome["union"]
    sol = solution.read(os.path.join(runs_dir, union))
    y = np.array(labels)
    idx = readout.sample(y, readout.MAX_CHOICE_PATTERNS)
    ys = y[idx]
    splits = readout.folds(ys)
    hb = np.empty_like(ys)
    for f, (tr, held) in enumerate(splits):
        part = "fold%d%s" % (f + 1, tag)
        for what, which in (("train", tr), ("held", held)):
            scale.write_patterns(os.path.join(runs_dir, "%s.%s.txt" % (part, what)),
                                 [rows[idx[i]] for i in which])
        run([data.find_binary("bidgp-prune"), union, part + ".train.txt", str(len(tr)), "-o",
             part + ".pruned"], cwd=runs_dir)
        hb[held] = winners(part + ".pruned", part + ".held.txt", len(held), runs_dir)
    hb_score = readout.score(ys, hb) if splits else float("-inf")
    if not sol.agents:
        return hb_score, None
    patterns = train
    if len(idx) < len(y):
        patterns = "readout%s.sample.txt" % tag
        scale.write_patterns(os.path.join(runs_dir, patterns), [rows[i] for i in idx])
    B = bids(union, patterns, len(idx), runs_dir)
    choice, cv = readout.choose(B, ys, splits, jobs)
    biases, weights = readout.fit(B, ys, sol.categories, choice)
    members = outcome["members"]
    return hb_score, {
        "kind": "readout", "path": union, "score": cv, "choice": choice, "biases": biases,
        "weights": weights, "missing": outcome["missing"],
        "name": "readout over %d agents of %s" % (
            len(sol.agents), "%d seeds" % members if members > 1 else "one seed")}
