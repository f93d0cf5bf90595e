"""The summary, CSV and JSON forms of a run log."""
import csv
import io
import json
import os

from . import fileout, runlog
from .cli import UserError
from .data import name_of


def _rate(r):
    return "-" if r is None else "%.3f" % r


def summary_lines(log, classes=None):
    """The summary; with `classes` (label -> name) classes are shown by name ("setosa 0.980,
    versicolor 0.882") instead of by number ("0:0.980 1:0.882")."""
    if classes is None:
        def pairs(items):
            return " ".join("%d:%s" % item for item in items)
    else:
        def pairs(items):
            return ", ".join("%s %s" % (name_of(classes, c, "the run log"), v) for c, v in items)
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
        out.append("  detection: " + pairs((c, _rate(r)) for c, r in rates.items()))
    if kept or log.reduce:
        out.append("agents kept per action: " + pairs(
            (a["category"], kept.get(a["category"], 0)) for a in log.actions))
    if traintime is not None:
        out.append("training CPU time: %.3f s" % traintime)
    if not log.complete:
        out.append("incomplete: " + log.stopped)
    return out


def _cell(value):
    if isinstance(value, (list, dict)):
        return json.dumps(value, sort_keys=True)
    return value


def csv_files(log):
    """File name -> CSV text, one file per line kind that the log holds."""
    files = {}
    for kind in runlog.RunLog.KINDS:
        rows = getattr(log, kind)
        if not rows:
            continue
        keys = list(rows[0].keys())
        buf = io.StringIO(newline="")
        w = csv.writer(buf)
        w.writerow(keys)
        for r in rows:
            w.writerow([_cell(r.get(k)) for k in keys])
        files[kind + ".csv"] = buf.getvalue()
    return files


def write_csv(log, folder, inputs=()):
    if os.path.exists(folder) and not os.path.isdir(folder):
        raise UserError("cannot write CSV files to %s: it is not a folder" % folder)
    os.makedirs(folder, exist_ok=True)
    files = csv_files(log)
    for name in files:
        fileout.check_target(os.path.join(folder, name), inputs)
    written = []
    for name, text in files.items():
        path = os.path.join(folder, name)
        fileout.write_text(path, text, inputs)
        written.append(path)
    return written


def as_dict(log, classes=None):
    d = {kind: getattr(log, kind) for kind in runlog.RunLog.KINDS}
    d["complete"] = log.complete
    d["stopped"] = log.stopped
    d["lines"] = log.lines
    if classes is not None:
        d["classes"] = {str(k): v for k, v in classes.items()}
    return d


def write_json(log, path, classes=None, inputs=()):
    fileout.write_text(path, json.dumps(as_dict(log, classes), indent=1, sort_keys=True) + "\n",
                       inputs)
