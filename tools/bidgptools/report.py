"""The summary, CSV and JSON forms of a run log."""
import csv
import json
import os

from . import runlog


def summary_lines(log):
    out = []
    traintime = log.rusage[-1]["traintime"] if log.rusage else None
    kept = runlog.kept_per_action(log)
    for rep in log.reports:
        if rep["parts"] is None:
            continue
        rates = runlog.detection_rates(rep)
        out.append("%s: hit fraction %.3f (%d of %d), epoch %d" % (
            rep["file"], rep["fraction"], rep["hits"],
            sum(sum(r) for r in rep["confusion"]), rep["epoch"]))
        out.append("  detection: " + " ".join(
            "%d:%s" % (c, "-" if r is None else "%.3f" % r) for c, r in rates.items()))
    if kept or log.reduce:
        out.append("agents kept per action: " + " ".join(
            "%d:%d" % (a["category"], kept.get(a["category"], 0)) for a in log.actions))
    if traintime is not None:
        out.append("training CPU time: %.3f s" % traintime)
    if not log.complete:
        out.append("incomplete: " + log.stopped)
    return out


def _cell(value):
    if isinstance(value, (list, dict)):
        return json.dumps(value, sort_keys=True)
    return value


def write_csv(log, folder):
    os.makedirs(folder, exist_ok=True)
    written = []
    for kind in runlog.RunLog.KINDS:
        rows = getattr(log, kind)
        if not rows:
            continue
        keys = list(rows[0].keys())
        path = os.path.join(folder, kind + ".csv")
        with open(path, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(keys)
            for r in rows:
                w.writerow([_cell(r.get(k)) for k in keys])
        written.append(path)
    return written


def as_dict(log):
    d = {kind: getattr(log, kind) for kind in runlog.RunLog.KINDS}
    d["complete"] = log.complete
    d["stopped"] = log.stopped
    d["lines"] = log.lines
    return d


def write_json(log, path):
    with open(path, "w") as f:
        json.dump(as_dict(log), f, indent=1, sort_keys=True)
