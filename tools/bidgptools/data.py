"""Data for bidgp: CSV import into pattern files, the classes file, the pattern check.

The classes file (format version 1) maps the integer labels of a pattern file to class names:
UTF-8 text, first line `bidgp-classes 1`, then one line per class in ascending label order,
`LABEL<TAB>NAME` (a name is any non-empty text without a tab, carriage return or line end;
lines end in LF or CRLF).

Labels given by an import: the distinct class names of the label column sorted (by code point)
are numbered 0 to K-1; when every label is a number they are sorted by value instead (so 1..7
become 0..6 in that order). A test file is imported against the training file's classes file,
so both get the same numbers.
"""
import csv
import io
import json
import math
import os
import re
import shutil
import stat
import subprocess
import sys

from . import core, fileout, lines, tables
from .cli import UserError, shown

CLASSES_MAGIC = "bidgp-classes 1"
SNIFF_LINES = 200


# --- classes file ----------------------------------------------------------------------------

def _check_name(name):
    if not isinstance(name, str) or name == "" or any(c in name for c in "\t\r\n"):
        raise UserError("class name %r cannot be written: it must be non-empty text without "
                        "a tab or a line end" % (name,))


def classes_text(mapping):
    for label, name in mapping.items():
        if not isinstance(label, int) or isinstance(label, bool):
            raise UserError("class label %r is not an integer" % (label,))
        _check_name(name)
    return CLASSES_MAGIC + "\n" + "".join("%d\t%s\n" % (k, mapping[k]) for k in sorted(mapping))


def write_classes(path, mapping, inputs=()):
    """Writes `mapping` (label -> name) as a classes file, through the safe writer."""
    fileout.write_text(path, classes_text(mapping), inputs)


def read_classes(path):
    """The classes file at `path` as a dict label -> name, in ascending label order."""
    mapping = {}
    with open(path, encoding="utf-8", newline="\n") as f:
        try:
            for n, line in enumerate(lines.bounded(f, path), 1):
                line = line[:-1] if line.endswith("\n") else line
                line = line[:-1] if line.endswith("\r") else line  # CRLF reads as LF
                if n == 1:
                    if line != CLASSES_MAGIC:
                        raise UserError("%s is not a classes file (its first line is not %r)"
                                        % (path, CLASSES_MAGIC))
                    continue
                label, tab, name = line.partition("\t")
                if not tab or not label or not name:
                    raise UserError("%s line %d: not LABEL<TAB>NAME" % (path, n))
                if not _is_int(label):
                    raise UserError("%s line %d: label %r is not an integer" % (path, n, label))
                if "\t" in name or "\r" in name:
                    raise UserError("%s line %d: the name holds a tab or a carriage return"
                                    % (path, n))
                if mapping and int(label) <= max(mapping):
                    raise UserError("%s line %d: labels must ascend" % (path, n))
                mapping[int(label)] = name
        except UnicodeDecodeError:
            raise UserError("%s is not UTF-8 text" % path)
    if not mapping:
        raise UserError("%s names no class" % path)
    return mapping


def _is_int(text):
    """Whether `text` is a label of a classes file: decimal, a minus sign, int's range."""
    return core.module().read_integer(text, False, -2 ** 31, 2 ** 31 - 1)[0] == ""


def name_of(mapping, label, where):
    try:
        return mapping[label]
    except KeyError:
        raise UserError("%s: class %d is not in the classes file" % (where, label))


# --- finding the C++ check -------------------------------------------------------------------

TOOLS = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))


def find_binary(name):
    """A bidgp binary: in $BIDGP_BIN_DIR, in build/ of this checkout, beside the command as
    it was called (an installed tool's link in PREFIX/bin), in the bindir of the tools'
    resolved folder (PREFIX/lib/bidgp -> PREFIX/bin), beside the tools, or on PATH."""
    env = os.environ.get("BIDGP_BIN_DIR")
    if env:
        path = os.path.join(env, name)
        if not os.access(path, os.X_OK):
            raise UserError("BIDGP_BIN_DIR=%s holds no %s" % (env, name))
        return path
    called = os.path.dirname(os.path.abspath(sys.argv[0])) if sys.argv and sys.argv[0] else None
    folders = [os.path.join(os.path.dirname(TOOLS), "build")] + ([called] if called else []) + [
        os.path.join(os.path.dirname(os.path.dirname(TOOLS)), "bin"), TOOLS]
    for folder in folders:
        path = os.path.join(folder, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    path = shutil.which(name)
    if path:
        return path
    raise UserError("cannot find %s: build it (make build) or set BIDGP_BIN_DIR" % name)


def check_args(patterns, num_features, labels=True, ranges=None, classes=None):
    args = [patterns, str(num_features)]
    if not labels:
        args.append("--no-labels")
    if ranges:
        args += ["--ranges", ranges]
    if classes:
        args += ["--classes", classes]
    return args


def run_check(args):
    """Runs bidgp-check with `args`, its output going to ours; returns its exit status."""
    return subprocess.run([find_binary("bidgp-check")] + args).returncode


def check_params(paramfile, cwd=None):
    """bidgp-check --params on a parameter file whose data files are named relative to `cwd`
    (as the trainer will run); refuses the file with its problems."""
    r = subprocess.run([find_binary("bidgp-check"), "--params", os.path.abspath(paramfile)],
                       cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        prefix = os.path.abspath(paramfile) + ": "
        problems = [line[len(prefix):] if line.startswith(prefix) else line
                    for line in r.stderr.splitlines() if line and "warning: " not in line]
        raise UserError("%s does not check: %s" % (paramfile, "; ".join(problems) or
                                                   "bidgp-check failed"))


def checked(patterns, num_features, classes=None):
    """bidgp-check's result for a pattern file; refuses the file with its first problem."""
    result = check_result(check_args(patterns, num_features, classes=classes))
    if not result["ok"]:
        problems = result["problems"] + [{"message": e} for e in result["errors"]]
        raise UserError("%s does not check: %s" % (patterns, problems[0]["message"]))
    return result


def check_result(args):
    """The result of bidgp-check --json as a dict."""
    r = subprocess.run([find_binary("bidgp-check")] + args + ["--json"], capture_output=True,
                       text=True)
    try:
        return json.loads(r.stdout)
    except ValueError:
        raise UserError("bidgp-check failed: %s" % (r.stderr.strip() or "no result"))


# --- CSV import ------------------------------------------------------------------------------

def _number(text):
    """The number `text` reads as in the files' grammar (core.py: what the trainer takes), an
    infinity or NaN as strtod reads it, or None."""
    fault, x = core.real(text)
    return None if fault == "not a number" else x


# Fields that stand for a missing value rather than a number, in lower case.
MISSING = {"", "?", "na", "n/a", "nan", "null", "none"}


def is_missing(text):
    return text.strip().lower() in MISSING


def _decimal_comma(text):
    """Whether `text` is a number written with a decimal comma (39,7)."""
    head, comma, tail = text.partition(",")
    return bool(comma) and head.lstrip("+-").isdigit() and tail.isdigit()


def _numeric(text):
    """Whether `text` reads as a number, a decimal comma included (for header detection)."""
    return _number(text) is not None or _decimal_comma(text)


# A pipe or FIFO (`<(cat train.csv)`) can be read once: its text is kept here for the second
# pass over it (the detection reads the first lines, the import every line). At most this
# many characters, so that an endless stream is refused rather than filling memory.
MAX_STREAM = 1 << 30
_streams = {}


def _open_text(path):
    st = os.stat(path)  # a missing file: the OSError's own line
    if stat.S_ISDIR(st.st_mode):
        raise UserError("%s is a folder, not a file" % path)
    if stat.S_ISCHR(st.st_mode) or stat.S_ISBLK(st.st_mode):
        raise UserError("%s is a device, not a data file" % path)
    if stat.S_ISREG(st.st_mode):
        return open(path, encoding="utf-8-sig", newline="")
    key = (path, st.st_dev, st.st_ino)
    if key not in _streams:
        parts, size = [], 0
        with open(path, encoding="utf-8-sig", newline="") as f:
            try:
                for line in lines.bounded(f, path):
                    size += len(line)
                    if size > MAX_STREAM:
                        raise UserError("%s: a stream of more than %d characters" % (
                            path, MAX_STREAM))
                    parts.append(line)
            except UnicodeDecodeError:
                raise UserError("%s is not UTF-8 text" % path)
        _streams[key] = "".join(parts)
    return io.StringIO(_streams[key], newline="")


def sniff(path, delimiter=None, header=None):
    """The delimiter (a character or "whitespace") and whether the first row is a header, as
    given or as detected from the first lines; each with a word on how it was found."""
    with _open_text(path) as f:
        sample = []
        try:
            for line in lines.bounded(f, path):
                sample.append(line)
                if len(sample) >= SNIFF_LINES:
                    break
        except UnicodeDecodeError:
            raise UserError("%s is not UTF-8 text" % path)
    text = "".join(sample)
    if "\0" in text:
        raise UserError("%s holds NUL bytes: not a text file" % path)
    how_d = "given"
    if delimiter is None:
        how_d = "detected"
        try:
            delimiter = csv.Sniffer().sniff(text, delimiters=",;\t|").delimiter
        except csv.Error:
            widths = {len(l.split()) for l in sample if l.strip()}
            if len(widths) == 1 and widths != {1}:
                delimiter = "whitespace"
            elif widths == {1}:
                delimiter = ","
            else:
                raise UserError("%s: cannot tell the delimiter; give --delimiter" % path)
    how_h = "given"
    if header is None:
        how_h = "detected"
        rows = [r for r in _rows(io.StringIO(text), path, delimiter)][:2]
        header = False
        if len(rows) == 2 and len(rows[0][1]) == len(rows[1][1]):
            header = any(not _numeric(a) and _numeric(b)
                         for a, b in zip(rows[0][1], rows[1][1]))
        if not header:
            header = tables.looks_like_header([r for _, r in _rows(io.StringIO(text), path,
                                                                   delimiter)], _numeric)
    return delimiter, how_d, header, how_h


def _rows(f, path, delimiter):
    """(line number, fields) of every non-empty row."""
    source = lines.bounded(f, path)
    try:
        if delimiter == "whitespace":
            for n, line in enumerate(source, 1):
                fields = line.split()
                if fields:
                    yield n, fields
            return
        reader = csv.reader(source, delimiter=delimiter, skipinitialspace=delimiter == " ")
        for fields in reader:
            if any(x.strip() for x in fields):
                yield reader.line_num, [x.strip() for x in fields]
    except csv.Error as err:
        raise UserError("%s line %d: %s" % (path, reader.line_num, err))
    except UnicodeDecodeError:
        raise UserError("%s is not UTF-8 text" % path)


def _column(column, names, width, what):
    if names is not None and column in names:
        return names.index(column)
    try:
        pos = int(column)
    except ValueError:
        if names is None:
            raise UserError("%s %r: the file has no header, so columns go by position (1 to %d)"
                            % (what, column, width))
        raise UserError("%s %r: no such column (columns: %s)" % (what, column, ", ".join(names)))
    if pos == 0 or abs(pos) > width:
        raise UserError("%s %s: the file has %d columns (positions 1 to %d, or -1 for the last)"
                        % (what, column, width, width))
    return pos - 1 if pos > 0 else width + pos


def columns(label_spec, feature_spec, names, width):
    """The label column and the feature columns (positions from 0) for the options."""
    label = _column(label_spec, names, width, "label column") if label_spec else width - 1
    if feature_spec:
        feats = column_list(feature_spec, names, width, "feature column")
    else:
        feats = [k for k in range(width) if k != label]
    if label in feats:
        raise UserError("the label column %s is also a feature column" % _colname(label, names))
    if not feats:
        raise UserError("no feature column")
    if len(set(feats)) != len(feats):
        raise UserError("a feature column is named twice")
    return label, feats


def column_list(given, names, width, what):
    """The columns (positions from 0) of a list of names and positions with ranges (1-4,7)."""
    out = []
    for item in given.split(","):
        item = item.strip()
        a, dash, b = item.partition("-")
        if dash and a.isdigit() and b.isdigit():
            out += list(range(_column(a, names, width, what), _column(b, names, width, what) + 1))
        else:
            out.append(_column(item, names, width, what))
    return out


def _colname(k, names):
    return repr(names[k]) if names else str(k + 1)


def label_mapping(texts):
    """Label -> name for the distinct class names `texts`: sorted names numbered from 0; all
    numbers: sorted by value."""
    values = {t: _number(t) for t in texts}
    if all(v is not None and math.isfinite(v) for v in values.values()):
        by_value = {}
        for t in sorted(texts, key=lambda t: (values[t], t)):
            by_value.setdefault(values[t], t)
        return dict(enumerate(by_value[v] for v in sorted(by_value)))
    return dict(enumerate(sorted(texts)))


def _label_of(text, index, numeric):
    if text in index:
        return index[text]
    v = _number(text)
    if v is not None and v in numeric:
        return numeric[v]
    return None


def read_table(path, delimiter, header):
    """(header names or None, [(line number, fields)]) of a CSV file."""
    with _open_text(path) as f:
        rows = list(_rows(f, path, delimiter))
    names = None
    if header:
        if not rows:
            raise UserError("%s is empty" % path)
        names = rows.pop(0)[1]
    if not rows:
        raise UserError("%s holds no data row" % path)
    width = len(names) if names is not None else len(rows[0][1])
    first = "the header" if names is not None else "line %d" % rows[0][0]
    for n, fields in rows:
        if len(fields) != width:
            raise UserError("%s line %d has %d fields; %s has %d" % (path, n, len(fields), first,
                                                                    width))
    return names, rows


def drop_missing(rows, label, feats):
    """The rows without a missing value in the label or a feature column, and the line numbers
    of the others."""
    kept, dropped = [], []
    for n, fields in rows:
        if any(is_missing(fields[k]) for k in [label] + feats):
            dropped.append(n)
        else:
            kept.append((n, fields))
    return kept, dropped


def _dropped_text(path, dropped):
    return "%s: dropped %d row%s with a missing value (line%s %s)" % (
        path, len(dropped), "" if len(dropped) == 1 else "s", "" if len(dropped) == 1 else "s",
        _lines_text(dropped))


def _lines_text(numbers, most=8):
    shown = ", ".join(map(str, numbers[:most]))
    return shown + (", ..." if len(numbers) > most else "")


def comma_hint(field):
    """What to write instead of a number with a comma in it (1,490, 39,7), or None."""
    if re.fullmatch(r"[+-]?\d{1,3}(,\d{3})+", field):
        # 1,490 is a thousands separator as often as a decimal comma: name both readings.
        if field.count(",") > 1:
            return " (a thousands separator: write %s)" % field.replace(",", "")
        return " (a thousands separator or a decimal comma: write %s or %s)" % (
            field.replace(",", ""), field.replace(",", "."))
    if _decimal_comma(field):
        return " (a decimal comma: write %s)" % field.replace(",", ".")
    return None


def _bad_number_hint(path, rows, n, field, x, names, feats, label):
    """What to do about a field that is not a number, when there is something to say."""
    if comma_hint(field):
        return comma_hint(field)
    if x is None and names is None and n == rows[0][0]:
        return " (if it is a header, give --header)"
    if is_missing(field):
        count = sum(1 for _, f in rows if any(is_missing(f[k]) for k in [label] + feats))
        return " (a missing value: %d row%s hold%s one; give --drop-missing to leave them out)" % (
            count, "" if count == 1 else "s", "s" if count == 1 else "")
    return ""


def convert(path, rows, label, feats, names, mapping=None, classes_path=None, values=None):
    """The pattern lines and the mapping label -> name. With `mapping` (the training file's),
    every class must be in it. `values` holds the features of every row when they are encoded
    (tables.encode); without it every feature field must be a number."""
    if mapping is None:
        mapping = label_mapping({fields[label] for _, fields in rows})
    index = {name: k for k, name in mapping.items()}
    numeric = {}
    for name, k in index.items():
        v = _number(name)
        if v is not None:
            numeric.setdefault(v, k)
    out = []
    for i, (n, fields) in enumerate(rows):
        vals = [] if values is None else [repr(x) for x in values[i]]
        for k in feats if values is None else ():
            x = _number(fields[k])
            if x is None or not math.isfinite(x):
                hint = _bad_number_hint(path, rows, n, fields[k], x, names, feats, label)
                raise UserError("%s line %d, column %s: %r is not a %snumber%s" % (
                    path, n, _colname(k, names), fields[k], "" if x is None else "finite ",
                    hint))
            vals.append(repr(x))
        lab = _label_of(fields[label], index, numeric)
        if lab is None:
            known = sorted(index, key=lambda name: index[name])
            shown = ", ".join(known[:12]) + (", ..." if len(known) > 12 else "")
            raise UserError("%s line %d: class %r is not in %s (its classes: %s)" % (
                path, n, fields[label], classes_path, shown))
        out.append(" ".join(vals) + " " + str(lab) + "\n")
    return out, mapping


def import_csv(a, out=print):
    """The `import` command; `a` holds the parsed options."""
    if not a.classes and not a.classes_from:
        raise UserError("give --classes CLASSES (to write the mapping) or --classes-from "
                        "TRAINCLASSES (to import a test file against a training file's)")

    def said(line):
        print("bidgp-data: " + line, file=sys.stderr)

    encoding = None
    if a.classes_from and os.path.exists(encoding_file(a.classes_from)):
        encoding = read_encoding(encoding_file(a.classes_from))
    import_patterns(a.csv, a.output, a.classes, a.classes_from, a.label, a.features,
                    delimiter_option(a.delimiter), a.header, out, a.drop_missing,
                    suspect=lambda w: said(w["text"]), categorical=a.categorical,
                    drop_columns=a.drop_columns, encoding=encoding,
                    encoding_path=encoding_file(a.classes) if a.classes else None)
    return 0


def encoding_file(classes):
    """Where bidgp-data keeps a training file's encoding: beside its classes file."""
    return classes + ".encoding.json"


def read_encoding(path):
    try:
        with open(path, encoding="utf-8") as f:
            encoding = json.load(f)
    except ValueError:
        raise UserError("%s is not an encoding (not JSON)" % path)
    tables.check_encoding(encoding, path)
    return encoding


def delimiter_option(delimiter):
    """--delimiter's value as import_patterns takes it (None: detect)."""
    if delimiter is not None:
        delimiter = {"tab": "\t", "\\t": "\t", "space": "whitespace"}.get(delimiter, delimiter)
        if delimiter != "whitespace" and len(delimiter) != 1:
            raise UserError("--delimiter must be one character, tab or whitespace")
    return delimiter


def add_csv_options(ap):
    """The options of a CSV import, for every command that imports one."""
    ap.add_argument("--label", metavar="NAME|POS", help="the label column (default: last)")
    ap.add_argument("--features", metavar="COLS",
                    help="feature columns, e.g. 1-4,7 or names (default: all but the label)")
    ap.add_argument("--delimiter", metavar="D",
                    help="one character, tab or whitespace (default: detected)")
    head = ap.add_mutually_exclusive_group()
    head.add_argument("--header", dest="header", action="store_true", default=None,
                      help="the first row names the columns")
    head.add_argument("--no-header", dest="header", action="store_false",
                      help="the first row is data")
    ap.add_argument("--drop-columns", metavar="COLS",
                    help="leave these columns out of the features, e.g. id,3 (names or "
                         "positions, ranges as for --features)")
    ap.add_argument("--categorical", metavar="COLS",
                    help="read these feature columns as categories even where they hold "
                         "numbers (a column of texts is one anyway): one indicator per value "
                         "seen in training")
    ap.add_argument("--drop-missing", action="store_true",
                    help="leave out rows with a missing value (empty, ?, NA, NaN, null), "
                         "counted; without it a missing feature value is imputed from the "
                         "training rows (the median of a number, a value of its own for a "
                         "category) with an indicator feature, and a row without a label is "
                         "an error")


def _ranges_text(positions):
    """Column positions from 1 as the --features list (1-4,7)."""
    parts, start = [], None
    for i, k in enumerate(positions):
        if start is None:
            start = k
        if i + 1 == len(positions) or positions[i + 1] != k + 1:
            parts.append(str(start) if start == k else "%d-%d" % (start, k))
            start = None
    return ",".join(parts)


def index_like(rows, names, feats):
    """Why the first column looks like a row index when it is a feature (unnamed, or the
    row number counted from 0 or 1), else None."""
    if not feats or feats[0] != 0:
        return None
    if names is not None and (names[0] == "" or names[0].startswith("Unnamed")):
        return "it has no name"
    values = [_number(fields[0]) for _, fields in rows]
    for first in (0, 1):
        if len(values) > 1 and values == [float(first + i) for i in range(len(values))]:
            return "it holds the row number (%d, %d, %d, ...)" % (first, first + 1, first + 2)
    return None


def _check_targets(csv_path, output, classes, inputs, encoding_path):
    """The files an import writes may each be written, and the pattern file is not the
    classes file."""
    for t in [p for p in (output, classes, encoding_path) if p]:
        fileout.check_target(t, inputs=[csv_path] + inputs)
    if classes and os.path.realpath(classes) == os.path.realpath(output):
        raise UserError("the pattern file and the classes file must differ")


def _check_names_once(csv_path, names, label, feats):
    """Refuses a header that names a used column twice."""
    if names is None:
        return
    used = [names[k] for k in [label] + feats]
    twice = sorted({n for n in used if used.count(n) > 1})
    if twice:
        # Columns are matched by name later (predict): a repeated name matches two.
        raise UserError("%s: the header names %s twice: give every column its own name" % (
            csv_path, ", ".join(map(repr, twice))))


def _check_no_header(csv_path, names, rows, label):
    """Refuses a training file read without a header (detected so) whose first line may be
    one after all."""
    if names is None and len(rows) > 2:
        first = rows[0][1][label]
        if not _numeric(first) and all(fields[label] != first for _, fields in rows[1:]):
            # A header of numbered columns and a label name looks like a pattern of a class
            # of its own: say which it is rather than guess.
            raise UserError("%s: line %d's label %r is on no other line: give --header if "
                            "line %d names the columns, --no-header if it is data" % (
                                csv_path, rows[0][0], first, rows[0][0]))


def _index_warnings(csv_path, rows, names, feats):
    """A training file's first feature column that looks like a row index, as a suspicious
    column's warning (none or one)."""
    why = index_like(rows, names, feats)
    if not why:
        return []
    return [{"column": tables._name(0, names), "kind": "id",
             "text": "%s: column 1 looks like a row index (%s), yet it is a feature; leave it "
                     "out with --features %s" % (
                         csv_path, why, _ranges_text([k + 1 for k in feats[1:]]) or "...")}]


def _encoded(csv_path, rows, label, feats, names, mapping, classes_name, encoding, training,
             forced, label_given):
    """The patterns' text: a training file's label checked and its encoding learned, a test
    file's the training file's `encoding` applied (None: numbers as they are). Returns
    (text, mapping, encoding, counts, notes): counts as tables.encode gives them (None
    without an encoding) and what the encoding did, as lines."""
    if training:
        tables.check_label(csv_path, rows, names, label, label_given)
        encoding = tables.learn(csv_path, rows, feats, names, forced)
    elif encoding is not None and len(encoding["columns"]) != len(feats):
        raise UserError("%s has %d feature columns; the training file had %d" % (
            csv_path, len(feats), len(encoding["columns"])))
    if encoding is None:
        text, mapping = convert(csv_path, rows, label, feats, names, mapping, classes_name)
        return text, mapping, None, None, []
    values, counts = tables.encode(csv_path, encoding, rows, feats, names)
    text, mapping = convert(csv_path, rows, label, feats, names, mapping, classes_name, values)
    notes = (tables.learned_lines if training else tables.applied_lines)(
        csv_path, encoding, counts)
    return text, mapping, encoding, counts, notes


def _write_encoding(encoding_path, encoding, csv_path):
    """A training file's encoding, written when it is more than the numbers as they are (a
    stale one there is removed)."""
    if not tables.trivial(encoding):
        fileout.write_text(encoding_path, json.dumps(encoding, indent=1) + "\n",
                           inputs=[csv_path])
    elif os.path.isfile(encoding_path):
        os.remove(encoding_path)  # an earlier import's, which this file does not need


def _tell_checked(out, output, nfeat, classes, classes_from, encoded_to, mapping):
    """Checks the written pattern file and tells out(line) its patterns, its classes with their
    counts and the lines a parameter file reading it takes."""
    result = checked(output, nfeat, classes or classes_from)
    counts_of = {c["label"]: c["count"] for c in result["classes"]}
    out("wrote %s: %d patterns (checked)%s%s" % (
        output, result["patterns"], ("; classes to " + classes) if classes else "",
        ("; encoding to " + encoded_to) if encoded_to else ""))
    out("classes %d%s:" % (len(mapping), (" of " + classes_from) if classes_from else ""))
    for k in sorted(mapping):
        out("  %d %s: %d" % (k, shown(mapping[k]), counts_of.get(k, 0)))
    which = "testNumPatterns" if classes_from else "trainNumPatterns"
    out("for the parameter file:")
    out("  long numFeatures %d" % nfeat)
    out("  long %s %d" % (which, result["patterns"]))


def import_patterns(csv_path, output, classes=None, classes_from=None, label=None,
                    features=None, delimiter=None, header=None, out=None, missing_dropped=False,
                    warn=None, described=None, suspect=None, categorical=None,
                    drop_columns=None, encoding=None, encoding_path=None,
                    classes_shown=None):
    """Writes the CSV file as the checked pattern file `output`, and its classes to `classes`
    (or numbers them by the classes file `classes_from`); what it found goes to out(line)
    when given. With `missing_dropped`, rows with a missing value are left out, and counted
    in out(line) and warn(line).

    A training file (no `classes_from`) is encoded as tables.py describes (categories, missing
    values), its label column checked, and its suspicious feature columns given to
    suspect(warning) (a dict of "column", "kind" and "text"; without suspect, their texts go
    to warn(line)); the encoding goes to
    `encoding_path` when it is more than the numbers as they are (a stale one there is
    removed). A test file takes the training file's `encoding`; without one every feature
    must be a number. What the encoding did (missing values imputed, values not seen in
    training) goes to out(line) and warn(line). described(columns) is given the file's
    columns: "columns" (the header's names, or None), "features" and "label" (their names, or
    None), "positions" (the feature columns from 0), "width", "encoding" and "counts" (what
    summary.json keeps of tables.counted). classes_shown names `classes_from` in messages (a
    private copy's stand-in). Returns the feature count."""
    if out is None:
        def out(line):
            pass
    if warn is None:
        def warn(line):
            pass
    training = classes_from is None
    _check_targets(csv_path, output, classes, [classes_from] if classes_from else [],
                   encoding_path if training else None)
    mapping = read_classes(classes_from) if classes_from else None
    delimiter, how_d, header, how_h = sniff(csv_path, delimiter, header)
    names, rows = read_table(csv_path, delimiter, header)
    width = len(names) if names is not None else len(rows[0][1])
    label_given = label is not None
    label, feats = columns(label, features, names, width)
    feats = tables.drop_columns(drop_columns, names, width, label, feats)
    _check_names_once(csv_path, names, label, feats)
    forced = tables.categorical_positions(categorical, names, width, label, feats)
    if how_h == "detected" and not classes_from:
        _check_no_header(csv_path, names, rows, label)
    warnings = _index_warnings(csv_path, rows, names, feats) if training else []
    read = len(rows)
    dropped = []
    if missing_dropped:
        rows, dropped = drop_missing(rows, label, feats)
        if dropped:
            warn(_dropped_text(csv_path, dropped))
        if not rows:
            raise UserError("%s: every data row has a missing value" % csv_path)
    text, mapping, encoding, counts, notes = _encoded(
        csv_path, rows, label, feats, names, mapping, classes_shown or classes_from, encoding,
        training, forced, label_given)
    if training:
        warnings += tables.suspicious(csv_path, rows, names, feats, label,
                                      {feats[0]} if warnings else set())
    if described:
        described({"columns": names, "features": [names[k] for k in feats] if names else None,
                   "label": names[label] if names else None, "positions": feats,
                   "width": width, "encoding": encoding,
                   "counts": tables.counted(encoding, counts) if counts else None,
                   "warnings": warnings})
    for w in warnings:
        if suspect:
            suspect(w)
        else:
            warn(w["text"])
    for line in notes:
        warn(line)
    # Both files' texts are whole (every class name checked) before either is written.
    names_text = classes_text(mapping) if classes else None
    fileout.write_text(output, "".join(text), inputs=[csv_path])
    if classes:
        fileout.write_text(classes, names_text, inputs=[csv_path])
    if training and encoding_path:
        _write_encoding(encoding_path, encoding, csv_path)
    shown_d = {"\t": "tab", "whitespace": "whitespace"}.get(delimiter, repr(delimiter))
    out("read %s: %d rows; delimiter %s (%s); header %s (%s)" % (
        csv_path, read, shown_d, how_d, "yes" if header else "no", how_h))
    if dropped:
        out(_dropped_text(csv_path, dropped))
    for line in notes:
        out(line)
    listed = (tables.feature_names(encoding) if encoding is not None else
              [_colname(k, names).strip("'") for k in feats])
    nfeat = len(listed)
    out("features %d: %s" % (nfeat, " ".join(listed)))
    out("label column: %s" % _colname(label, names).strip("'"))
    encoded_to = (encoding_path if training and encoding_path and not tables.trivial(encoding)
                  else None)
    _tell_checked(out, output, nfeat, classes, classes_from, encoded_to, mapping)
    return nfeat


def names(classes_path, predict_path, output=None, out=print):
    """bidgp-predict's per-pattern lines `INDEX ACTION BID` with the class name appended;
    the report lines pass unchanged."""
    mapping = read_classes(classes_path)
    result = []
    with open(predict_path, encoding="utf-8", errors="replace") as f:
        for n, line in enumerate(lines.bounded(f, predict_path), 1):
            words = line.split()
            if len(words) == 3 and all(_is_int(w) for w in words[:2]):
                where = "%s line %d" % (predict_path, n)
                line = line.rstrip("\n") + " " + name_of(mapping, int(words[1]), where) + "\n"
            result.append(line)
    if output:
        fileout.write_text(output, "".join(result), inputs=[predict_path, classes_path])
    else:
        for line in result:
            out(line, end="")
    return 0
