"""`bidgp-fit predict`: a model folder applied to new data as the model saw its training data.

The model folder is only read (through modeldir.Reader, so a refit at the same time is seen
whole or not at all); the scaled patterns and bidgp-predict's work go to a folder private to
the call. A CSV file's columns are matched to the training file's by header name; without a
header, or for a model whose training file had none, by position: the data then has either
the model's features alone or every column of the training file. Whether the data has a
header is what the training file had (columns.json), unless --header or --no-header says
otherwise. A pattern file is checked line by line by bidgp-check, the trainer's reader, before
it is read; a pipe is read once (bounded) into the call's private folder.

The output is CSV (quoted where a name needs it); it is never written into the model folder or
over one of the call's inputs. Messages name the user's files, never the private copies.
"""
import csv
import io
import json
import os
import stat
import sys
import tempfile

from .. import core, data, fileout, lines, modeldir, scale, tables
from ..cli import UserError
from ..solution import solution_actions
from .pipeline import is_csv
from .runs import named_classes, run

COLUMNS = "columns.json"  # the training file's columns, written by the fit (pipeline.import_data)


COLUMNS_LIMIT = 1 << 24  # bytes; a training file's columns record is far smaller


def _model_files(model, into):
    """Copies what predict needs of the model folder into `into`; returns the columns record
    (None for a model from a pattern file, or from a fit that kept none)."""
    with modeldir.Reader(model) as r:
        for name in ("model.txt", "ranges.txt", "classes.txt"):
            if not r.exists(name):
                raise UserError("%s is not a complete model folder: it has no %s" % (model, name))
            with open(os.path.join(into, name), "wb") as f:
                f.write(r.read(name))
        cols = columns_record(r, model)
    return cols


def columns_record(reader, model):
    """The model folder's columns.json (through the open modeldir.Reader) as a dict, checked;
    None when the folder has none."""
    if not reader.exists(COLUMNS):
        return None
    where = os.path.join(model, COLUMNS)
    try:
        cols = json.loads(reader.read(COLUMNS, COLUMNS_LIMIT).decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as err:
        raise UserError("%s is not the JSON a fit writes: %s" % (where, err))

    def names(v):
        return v is None or (isinstance(v, list) and all(isinstance(n, str) for n in v))

    ok = (isinstance(cols, dict) and names(cols.get("columns")) and names(cols.get("features"))
          and isinstance(cols.get("label"), (str, type(None))) and
          isinstance(cols.get("positions"), list) and
          all(isinstance(k, int) and not isinstance(k, bool) and k >= 0
              for k in cols["positions"]) and
          isinstance(cols.get("width"), int) and not isinstance(cols["width"], bool) and
          all(k < cols["width"] for k in cols["positions"]))
    if not ok:
        raise UserError("%s does not hold a training file's columns (columns, features, label, "
                        "positions, width)" % where)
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


def _csv_features(path, nfeat, cols, no_labels, header):
    """The features of a CSV file in the model's order. The header is what the training file
    had unless `header` (True or False) says otherwise; detected for a model that kept no
    columns record."""
    delimiter, _, header, how_h = data.sniff(path, None, header)
    if how_h == "detected" and cols and cols.get("columns") is not None:
        # A first row of the training file's column names is its header, whatever they look
        # like (names that read as numbers fool the detection: 1,2,3,4,label).
        first = next(iter(data.read_table(path, delimiter, False)[1]))[1]
        known = set(cols["columns"])
        if all(f in known for f in first) and len(set(first)) == len(first):
            header = True
    try:
        names, rows = data.read_table(path, delimiter, header)
    except UserError as err:
        if header and str(err).endswith("holds no data row"):
            raise UserError("%s holds a header line and no pattern" % path)
        raise
    width = len(names) if names is not None else len(rows[0][1])
    encoding = tables.model_encoding(cols, COLUMNS)
    try:
        pos = _csv_positions(path, names, width, nfeat if encoding is None else
                             len(encoding["columns"]), cols, no_labels)
    except UserError as err:
        if names is not None and cols and not any(n in names for n in cols.get("features")
                                                  or []):
            raise UserError("%s (if its first line is data, give --no-header)" % err)
        raise
    if encoding is not None:  # categories and missing values as the training file's were read
        return tables.encoded_features(path, encoding, rows, pos, names, nfeat, lambda line: print(
            "bidgp-fit: " + line, file=sys.stderr))
    if names is None and len(rows) == 1 and all(data._number(f) is None for f in rows[0][1]):
        raise UserError("%s holds one line and no number: a header without patterns?" % path)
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


def _copy_stream(path, into):
    """A data file that is not a regular file (a pipe, a FIFO) read once into the call's
    folder, so that the check and the reading both see it; the path to read."""
    try:
        st = os.stat(path)
    except OSError as err:
        raise UserError("cannot read %s: %s" % (path, err.strerror))
    if stat.S_ISDIR(st.st_mode):
        raise UserError("%s is a folder, not a file" % path)
    if stat.S_ISCHR(st.st_mode) or stat.S_ISBLK(st.st_mode):
        raise UserError("%s is a device, not a data file" % path)
    if stat.S_ISREG(st.st_mode):
        return path
    copy = os.path.join(into, "data.txt")
    size = 0
    with open(path, "rb") as f, open(copy, "wb") as out:
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            size += len(block)
            if size > data.MAX_STREAM:
                raise UserError("%s: a stream of more than %d bytes" % (path, data.MAX_STREAM))
            out.write(block)
    return copy


def _output_checked(out, model, inputs):
    """Refuses an output inside the model folder (which a fit replaces whole, and which
    predict only reads) or that is one of the inputs, before any work."""
    real = os.path.realpath(out)
    folder = os.path.realpath(model)
    if os.path.commonpath([real, folder]) == folder:
        raise UserError("-o %s is inside the model folder %s, which predict only reads: give "
                        "another -o" % (out, model))
    fileout.check_target(out, inputs=inputs)


def csv_text(rows):
    """Rows as CSV text, each field quoted where it needs it (a comma, a quote)."""
    buf = io.StringIO()
    w = csv.writer(buf, lineterminator="\n")
    w.writerows(rows)
    return buf.getvalue()


def predict(a):
    model = a.model  # as given: the messages name it so
    if a.output:
        _output_checked(a.output, model, [a.data])
    with tempfile.TemporaryDirectory(prefix="bidgp-predict.") as work:
        try:
            names, text = _predict_in(a, model, work)
        except UserError as err:
            # The private copies stand for the user's files in what the binaries say.
            said = str(err).replace(os.path.join(work, "data.txt"), a.data)
            raise UserError(said.replace(work + os.sep, model + os.sep).replace(work, model))
    rows = [["class"]] + [[names[c]] for c in named_classes(text)]
    out = csv_text(rows)
    if a.output:
        fileout.write_text(a.output, out, inputs=[a.data] + [
            os.path.join(model, n) for n in ("model.txt", "ranges.txt", "classes.txt", COLUMNS)])
    else:
        sys.stdout.write(out)
    return 0


def _predict_in(a, model, work):
    cols = _model_files(model, work)
    names = data.read_classes(os.path.join(work, "classes.txt"))
    cats, _ = solution_actions(os.path.join(work, "model.txt"))
    unnamed = [c for c in cats if c not in names]
    if unnamed:
        raise UserError("%s/classes.txt names no class %s of the model" % (
            model, ", ".join(map(str, unnamed))))
    lo, hi, low, high = scale.read_ranges(os.path.join(work, "ranges.txt"))
    nfeat = len(lo)
    # A pipe has no name to tell CSV by: a model of a CSV file reads CSV.
    if is_csv(a.data) or (cols is not None and os.path.exists(a.data) and
                          not os.path.isfile(a.data)):
        feats = _csv_features(a.data, nfeat, cols, a.no_labels, getattr(a, "header", None))
    else:
        feats = _pattern_features(_copy_stream(a.data, work), nfeat, a.no_labels)
    if not feats:
        raise UserError("%s holds no pattern" % a.data)
    pats = [(f, "0") for f in feats]
    scaled = os.path.join(work, "predict.txt")
    scale.write_patterns(scaled, [(f, None) for f, _ in
                                  scale.apply(pats, lo, hi, low, high)[0]])
    out = run([data.find_binary("bidgp-predict"), os.path.join(work, "model.txt"), scaled,
               str(len(pats)), "--no-labels"], cwd=work)
    return names, out
