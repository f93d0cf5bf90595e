"""Seed sweeps and parameter grids over bidgp runs, executed by GNU parallel."""
import itertools
import os
import re
import shlex
import statistics
import subprocess
import sys

from . import runlog


def read_params(path):
    """The entries of a parameter file as [type, key, value] triples, in file order."""
    with open(path) as f:
        words = f.read().split()
    return [words[i:i + 3] for i in range(0, len(words) - 2, 3)]


def _type_of(value):
    if re.fullmatch(r"-?\d+", value):
        return "long"
    try:
        float(value)
        return "double"
    except ValueError:
        return "string"


def with_values(entries, values):
    """The entries with `values` (key -> text) set: the first entry of a key is replaced
    (later ones are ignored by bidgp anyway), a new key is added with a guessed type."""
    out = [list(e) for e in entries]
    for key, value in values.items():
        for e in out:
            if e[1] == key:
                e[2] = value
                break
        else:
            out.insert(0, [_type_of(value), key, value])
    return out


def configurations(grid):
    """Every combination of the grid's values, as ordered (key, value) lists."""
    keys = [k for k, _ in grid]
    return [list(zip(keys, combo)) for combo in itertools.product(*[v for _, v in grid])]


def config_name(config):
    if not config:
        return "base"
    return ",".join("%s=%s" % kv for kv in config)


def _safe(name):
    return re.sub(r"[^A-Za-z0-9=.,_-]", "_", name)


def plan(paramfile, seeds, grid, results, keep_solutions=False):
    """The runs of a sweep: (configuration name, seed, parameter file, output file). With
    keep_solutions, every run also writes its classifier beside its output (.solution)."""
    entries = read_params(paramfile)
    runs = []
    os.makedirs(os.path.join(results, "params"), exist_ok=True)
    os.makedirs(os.path.join(results, "runs"), exist_ok=True)
    for config in configurations(grid):
        name = config_name(config)
        for seed in seeds:
            values = dict(config)
            values["seed"] = str(seed)
            stem = "%s_seed%s" % (_safe(name), seed)
            if keep_solutions:
                values["solutionFile"] = os.path.abspath(
                    os.path.join(results, "runs", stem + ".solution"))
            pfile = os.path.join(results, "params", stem + ".txt")
            with open(pfile, "w") as f:
                for e in with_values(entries, values):
                    f.write(" ".join(e) + "\n")
            runs.append((name, seed, pfile, os.path.join(results, "runs", stem + ".out")))
    return runs


def finished(outfile):
    return os.path.exists(outfile) and runlog.read(outfile).complete


def job_line(binary, paramdir, pfile, outfile):
    q = shlex.quote
    out = os.path.abspath(outfile)
    # The output appears under its name only once the run has ended; a fatal line goes to .err.
    return "cd %s && %s %s > %s 2> %s; mv %s %s" % (
        q(paramdir), q(binary), q(os.path.abspath(pfile)), q(out + ".part"), q(out + ".err"),
        q(out + ".part"), q(out))


def execute(runs, binary, paramdir, results, parallel_args):
    todo = [r for r in runs if not finished(r[3])]
    if not todo:
        return 0, len(runs)
    jobs = os.path.join(results, "jobs.txt")
    with open(jobs, "w") as f:
        for _, _, pfile, outfile in todo:
            f.write(job_line(binary, paramdir, pfile, outfile) + "\n")
    cmd = ["parallel", "--will-cite", "--joblog", os.path.join(results, "joblog.txt")]
    if sys.stderr.isatty():  # the progress bar wants a terminal
        cmd.append("--bar")
    cmd += list(parallel_args) + ["::::", jobs]
    subprocess.run(cmd, check=False)
    return len(todo), len(runs) - len(todo)


def summarise(runs):
    """Per configuration: test hit fractions, detection per class, agents kept, CPU time."""
    table = []
    by_config = {}
    for name, seed, _, outfile in runs:
        by_config.setdefault(name, []).append(outfile)
    for name, files in by_config.items():
        fractions, train, kept, cpu, detection, failed = [], [], [], [], {}, 0
        for path in files:
            log = runlog.read(path) if os.path.exists(path) else None
            if log is None or not log.complete:
                failed += 1
                continue
            done = [r for r in log.reports if r["parts"] is not None]
            test = done[-1]
            fractions.append(test["fraction"])
            train.append(done[0]["fraction"])
            for c, rate in runlog.detection_rates(test).items():
                if rate is not None:
                    detection.setdefault(c, []).append(rate)
            kept.append(sum(runlog.kept_per_action(log).values()))
            cpu.append(log.rusage[-1]["traintime"] if log.rusage else float("nan"))
        table.append({"config": name, "runs": len(fractions), "failed": failed,
                      "fractions": fractions, "train": train, "detection": detection,
                      "kept": kept, "cpu": cpu})
    return table


def format_table(table):
    lines = ["| configuration | runs | test hit fraction mean (min-max) | detection per class "
             "(mean) | agents kept | training CPU s | train hit fraction |",
             "|---|---:|---|---|---:|---:|---:|"]
    for row in table:
        if not row["fractions"]:
            lines.append("| %s | 0 (%d failed) | - | - | - | - | - |" % (row["config"],
                                                                      row["failed"]))
            continue
        f = row["fractions"]
        det = " ".join("%d:%.2f" % (c, statistics.mean(v)) for c, v in sorted(row["detection"].items()))
        runs = str(row["runs"]) + (" (%d failed)" % row["failed"] if row["failed"] else "")
        lines.append("| %s | %s | %.3f (%.3f-%.3f) | %s | %.1f | %.2f | %.3f |" % (
            row["config"], runs, statistics.mean(f), min(f), max(f), det,
            statistics.mean(row["kept"]), statistics.mean(row["cpu"]),
            statistics.mean(row["train"])))
    return lines
