"""`bidgp-fit predict`: a model folder applied to new data as the model saw its training data.

The model folder is only read (through modeldir.Reader, so a refit at the same time is seen
whole or not at all); the scaled patterns and bidgp-predict's work go to a folder private to
the call. A CSV file's columns are matched to the training file's by header name; without a
header, or for a model whose training file had none, by position: the data then has either
the model's features alone or every column of the training file. A pattern file is checked
line by line by bidgp-check, the trainer's reader, before it is read.
"""
import json
import os
import sys
import tempfile

from . import core, data, fileout, lines, modeldir, scale, tables
from .cli import UserError
from .fit import is_csv
from .fitruns import named_classes, run
from .solution import solution_actions

COLUMNS = "columns.json"  # the training file's columns, written by the fit (fit.import_data)


def _model_files(model, into):
    """Copies what predict needs of the model folder into `into`; returns the columns record
    (None for a model from a pattern file, or from a fit that kept none)."""
    with modeldir.Reader(model) as r:
        for name in ("model.txt", "ranges.txt", "classes.txt"):
            if not r.exists(name):
                raise UserError("%s is not a complete model folder: it has no %s" % (model, name))
            with open(os.path.join(into, name), "wb") as f:
                f.write(r.read(name))
        cols = json.loads(r.read(COLUMNS).decode("utf-8")) if r.exists(COLUMNS) else None
    return cols


def _finite(text, where):
    fault, x = core.real(text)
    if fault:
        raise UserError("%s: %r is not a finite number" % (where, text))
    return x


def _csv_positions(path, names, width, nfeat, cols, no_labels):
    """The data file's columns (positions from 0) that hold the model's features, in the
    model's order."""
    if names is not None and cols and cols.get("features"):
        want = cols["features"]
        known = set(cols.get("columns") or want) | ({cols["label"]} if cols.get("label") else
                                                    set())
        missing = [n for n in want if n not in names]
        extra = [n for n in names if n not in known]
        twice = sorted({n for n in names if names.count(n) > 1 and n in want})
        if missing or extra or twice:
            said = []
            if missing:
                said.append("lacks the model's feature column%s %s" % (
                    "" if len(missing) == 1 else "s", ", ".join(map(repr, missing))))
            if extra:
                said.append("has %s the training file did not have: %s" % (
                    "a column" if len(extra) == 1 else "columns", ", ".join(map(repr, extra))))
            if twice:
                said.append("names %s twice" % ", ".join(map(repr, twice)))
            raise UserError("%s %s" % (path, "; ".join(said)))
        if no_labels and cols.get("label") in names:
            raise UserError("%s has the label column %r, yet --no-labels says it has none" % (
                path, cols["label"]))
        return [names.index(n) for n in want]
    train_width = cols.get("width") if cols else None
    if width == nfeat and (train_width != nfeat or no_labels):
        return list(range(nfeat))  # features only
    if no_labels:
        raise UserError("%s has %d columns; the model takes %d features" % (path, width, nfeat))
    if train_width is not None and width == train_width:
        return list(cols["positions"])
    if train_width is None and width == nfeat + 1:
        return list(range(nfeat))  # a pattern-file model: the features, then the label
    raise UserError("%s has %d columns; the model takes %d features%s" % (
        path, width, nfeat, (" (or the training file's %d columns)" % train_width)
        if train_width else " (and perhaps a label after them)"))


def _csv_features(path, nfeat, cols, no_labels):
    delimiter, _, header, _ = data.sniff(path, None, None)
    names, rows = data.read_table(path, delimiter, header)
    width = len(names) if names is not None else len(rows[0][1])
    encoding = tables.model_encoding(cols, COLUMNS)
    pos = _csv_positions(path, names, width, nfeat if encoding is None else
                         len(encoding["columns"]), cols, no_labels)
    if encoding is not None:  # categories and missing values as the training file's were read
        return tables.encoded_features(path, encoding, rows, pos, names, nfeat, lambda line: print(
            "bidgp-fit: " + line, file=sys.stderr))
    return [[_finite(fields[k], "%s line %d, column %s" % (
        path, n, repr(names[k]) if names else k + 1)) for k in pos] for n, fields in rows]


def _pattern_features(path, nfeat, no_labels):
    """The features of a pattern file, checked by bidgp-check first; the label is optional
    (told by the first line's width) unless --no-labels says there is none."""
    labels = not no_labels
    if labels:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in lines.bounded(f, path):
                if line.split():
                    labels = len(line.split()) != nfeat
                    break
    result = data.check_result(data.check_args(path, nfeat, labels=labels))
    if not result["ok"]:
        problems = result["problems"] + [{"message": e} for e in result["errors"]]
        raise UserError("%s does not check: %s" % (path, problems[0]["message"]))
    out = []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(lines.bounded(f, path), 1):
            words = line.split()
            if words:
                out.append([_finite(w, "%s line %d" % (path, n)) for w in words[:nfeat]])
    if len(out) != result["patterns"]:
        raise UserError("%s: read %d patterns, bidgp-check counted %d" % (
            path, len(out), result["patterns"]))
    return out


def predict(a):
    model = os.path.abspath(a.model)
    if a.output:
        fileout.check_target(a.output, inputs=[a.data])
    with tempfile.TemporaryDirectory(prefix="bidgp-predict.") as work:
        cols = _model_files(model, work)
        names = data.read_classes(os.path.join(work, "classes.txt"))
        cats, _ = solution_actions(os.path.join(work, "model.txt"))
        unnamed = [c for c in cats if c not in names]
        if unnamed:
            raise UserError("%s/classes.txt names no class %s of the model" % (
                model, ", ".join(map(str, unnamed))))
        lo, hi, low, high = scale.read_ranges(os.path.join(work, "ranges.txt"))
        nfeat = len(lo)
        if is_csv(a.data):
            feats = _csv_features(a.data, nfeat, cols, a.no_labels)
        else:
            feats = _pattern_features(a.data, nfeat, a.no_labels)
        if not feats:
            raise UserError("%s holds no pattern" % a.data)
        pats = [(f, "0") for f in feats]
        scaled = os.path.join(work, "predict.txt")
        scale.write_patterns(scaled, [(f, None) for f, _ in
                                      scale.apply(pats, lo, hi, low, high)[0]])
        out = run([data.find_binary("bidgp-predict"), "model.txt", "predict.txt",
                   str(len(pats)), "--no-labels"], cwd=work)
    rows = ["class"] + [names[c] for c in named_classes(out)]
    text = "\n".join(rows) + "\n"
    if a.output:
        fileout.write_text(a.output, text, inputs=[a.data])
    else:
        sys.stdout.write(text)
    return 0
