"""Tables as the classifier reads them: categories and missing values encoded from the training
rows alone, columns that look wrong for a feature or a label, the majority class's baseline.

An encoding (JSON, `{"format": 1, "columns": [COLUMN, ...]}`) turns the source feature columns
of a table, one COLUMN each in the model's order, into the model's features:
  {"name": N, "kind": "number", "median": M, "gaps": G}
      the number itself; a missing value reads as M, the training rows' median. Where the
      training rows had gaps (G true) an indicator follows: 1.0 for a missing value, else 0.0.
  {"name": N, "kind": "category", "values": [V, ...], "gaps": G}
      one indicator per value seen in training (in code point order), and where the training
      rows had gaps one more for a missing value (a value of its own); a column of two values
      is one indicator, of the second. A value the training rows did not have reads as none of
      them (every indicator 0; in a two-valued column, as the first value) and is counted.
N is the column's header name, or its position from 1 in a file without a header.
"""
import math
import re

import numpy as np

from .cli import UserError

FORMAT = 1
# More values than this in one column are not categories but names, notes or faults.
MAX_VALUES = 256
# The fewest rows on which a column's values are taken as evidence (an id, a leak, a label
# that cannot be one): below them every column of a small example would be suspicious.
ID_ROWS = 10
CONSTANT_ROWS = 5
LEAK_ROWS = 20
# Column names that say the column is a row id.
ID_NAMES = {"", "id", "index", "idx", "row", "rowid", "row_id", "rownum", "row_number", "no"}
ID_NAME = re.compile(r"(?:^|[_ .-])id$|^unnamed: \d+$", re.IGNORECASE)
ID_CAMEL = re.compile(r"[a-z](?:Id|ID)$")  # patientId, PassengerID
# Column names that are usually the label.
LABEL_NAMES = {"class", "label", "target", "y", "species", "type", "category", "outcome",
               "diagnosis", "kind", "group"}


def _data():
    from . import data  # data imports this module; its number reading is the one of imports
    return data


def missing(text):
    return _data().is_missing(text)


def _name(k, names):
    return names[k] if names is not None else str(k + 1)


def _shown(k, names):
    return repr(names[k]) if names is not None else str(k + 1)


def _median(values):
    s = sorted(values)
    n = len(s)
    if n == 0:
        return 0.0
    return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) / 2


# --- learning and applying an encoding --------------------------------------------------------

def categorical_positions(given, names, width, label, feats):
    """The columns --categorical names (positions from 0)."""
    if not given:
        return set()
    out = set(_data().column_list(given, names, width, "--categorical column"))
    if label in out:
        raise UserError("--categorical: %s is the label column (labels are classes anyway)"
                        % _shown(label, names))
    if not out <= set(feats):
        raise UserError("--categorical: %s is not a feature column" % ", ".join(
            _shown(k, names) for k in sorted(out - set(feats))))
    return out


def drop_columns(given, names, width, label, feats):
    """The feature columns without those --drop-columns names."""
    if not given:
        return feats
    drop = set(_data().column_list(given, names, width, "--drop-columns column"))
    if label in drop:
        raise UserError("--drop-columns: %s is the label column" % _shown(label, names))
    kept = [k for k in feats if k not in drop]
    if not kept:
        raise UserError("--drop-columns leaves no feature column")
    return kept


def _learn_column(path, k, rows, names, forced):
    d = _data()
    name = _name(k, names)
    present = [(n, f[k]) for n, f in rows if not d.is_missing(f[k])]
    gaps = len(present) < len(rows)
    if not forced:
        nums, faults = [], []
        for n, text in present:
            x = d._number(text)
            if x is None:
                faults.append((n, text))
            elif not math.isfinite(x):
                raise UserError("%s line %d, column %s: %r is not a finite number" % (
                    path, n, _shown(k, names), text))
            else:
                nums.append(x)
        if not faults:
            return {"name": name, "kind": "number", "median": _median(nums), "gaps": gaps}
        commas = [t for _, t in faults if d.comma_hint(t)]
        if 2 * (len(nums) + len(commas)) >= len(present):
            # Mostly numbers: the rest are faults to mend rather than categories.
            n, text = faults[0]
            if d.comma_hint(text):
                hint = d.comma_hint(text)
            elif names is None and n == rows[0][0]:
                hint = " (if it is a header, give --header)"
            else:
                hint = (" (the column holds %d number%s and %d other value%s: mend them, or "
                        "give --categorical %s to read it as categories)" % (
                            len(nums), "" if len(nums) == 1 else "s", len(faults),
                            "" if len(faults) == 1 else "s", name))
            raise UserError("%s line %d, column %s: %r is not a number%s" % (
                path, n, _shown(k, names), text, hint))
    values = sorted({t for _, t in present})
    if len(values) > MAX_VALUES:
        raise UserError("%s: column %s holds %d different values: too many to read as "
                        "categories (at most %d); leave it out with --drop-columns %s" % (
                            path, _shown(k, names), len(values), MAX_VALUES, name))
    return {"name": name, "kind": "category", "values": values, "gaps": gaps}


def learn(path, rows, feats, names, categorical=()):
    """The encoding of the feature columns `feats` learned from the training rows."""
    return {"format": FORMAT,
            "columns": [_learn_column(path, k, rows, names, k in categorical) for k in feats]}


def _slots(col):
    """The values that get an indicator (None: a missing value), for a category column."""
    vals = list(col["values"]) + ([None] if col["gaps"] else [])
    return vals[1:] if len(vals) == 2 else vals


def feature_names(encoding):
    """The model's feature names under an encoding."""
    out = []
    for col in encoding["columns"]:
        if col["kind"] == "number":
            out.append(col["name"])
            if col["gaps"]:
                out.append(col["name"] + " missing")
        else:
            out += [col["name"] + (" missing" if v is None else "=" + v) for v in _slots(col)]
    return out


def trivial(encoding):
    """Whether the encoding passes every column through as it is (numbers without gaps)."""
    return all(c["kind"] == "number" and not c["gaps"] for c in encoding["columns"])


def check_encoding(encoding, where):
    """Refuses an encoding record that this version cannot apply."""
    ok = isinstance(encoding, dict) and encoding.get("format") == FORMAT and isinstance(
        encoding.get("columns"), list)
    if ok:
        for c in encoding["columns"]:
            if not isinstance(c, dict) or c.get("kind") not in ("number", "category"):
                ok = False
    if not ok:
        raise UserError("%s: an encoding of a format this version does not read" % where)


def new_counts(encoding):
    return [{"imputed": 0, "unseen": 0, "examples": []} for _ in encoding["columns"]]


def encode_value(col, text, count):
    """The model's features for one field of a source column, counted into `count`; None when
    a number column holds a text that is not a number."""
    d = _data()
    gone = d.is_missing(text)
    if col["kind"] == "number":
        if gone:
            count["imputed"] += 1
            return [col["median"]] + ([1.0] if col["gaps"] else [])
        x = d._number(text)
        if x is None or not math.isfinite(x):
            return None
        return [x] + ([0.0] if col["gaps"] else [])
    key = None if gone else text
    slots = _slots(col)
    if gone:
        count["imputed"] += 1
    elif key not in col["values"]:
        count["unseen"] += 1
        if key not in count["examples"] and len(count["examples"]) < 3:
            count["examples"].append(key)
    return [1.0 if key == v else 0.0 for v in slots]


def encode(path, encoding, rows, positions, names):
    """The model's feature rows of `rows` (fields at `positions` hold the encoding's columns,
    in order) and the counts per column."""
    cols = encoding["columns"]
    counts = new_counts(encoding)
    out = []
    for n, fields in rows:
        vals = []
        for col, k, count in zip(cols, positions, counts):
            v = encode_value(col, fields[k], count)
            if v is None:
                raise UserError("%s line %d, column %s: %r is not a number (the training "
                                "data had numbers there)" % (path, n, _shown(k, names),
                                                             fields[k]))
            vals += v
        out.append(vals)
    return out, counts


def counted(encoding, counts):
    """The counts as summary.json keeps them: per column name, the missing values imputed and
    the values not seen in training."""
    return {"imputed": {c["name"]: n["imputed"] for c, n in zip(encoding["columns"], counts)
                        if n["imputed"]},
            "unseen": {c["name"]: n["unseen"] for c, n in zip(encoding["columns"], counts)
                       if n["unseen"]},
            "categorical": [c["name"] for c in encoding["columns"] if c["kind"] == "category"]}


def learned_lines(path, encoding, counts):
    """What a training import says of its encoding (nothing for plain numbers)."""
    gaps = {c["name"]: n["imputed"] for c, n in zip(encoding["columns"], counts) if n["imputed"]}
    out = []
    cats = [c for c in encoding["columns"] if c["kind"] == "category"]
    if cats:
        out.append("%s: categories: %s" % (path, "; ".join(
            "%s (%d value%s -> %d feature%s)" % (
                c["name"], len(c["values"]), "" if len(c["values"]) == 1 else "s",
                len(_slots(c)), "" if len(_slots(c)) == 1 else "s") for c in cats)))
    if gaps:
        parts = []
        for c in encoding["columns"]:
            if c["name"] in gaps:
                how = ("the median %s" % _number_text(c["median"]) if c["kind"] == "number"
                       else "a value of its own")
                parts.append("%s %d (%s)" % (c["name"], gaps[c["name"]], how))
        total = sum(gaps.values())
        out.append("%s: %d missing value%s imputed: %s" % (path, total, "" if total == 1 else "s",
                                                           "; ".join(parts)))
    return out


def applied_lines(path, encoding, counts):
    """What applying an encoding to new rows says: missing values imputed, values not seen in
    training."""
    out = []
    imputed = [(c["name"], n["imputed"]) for c, n in zip(encoding["columns"], counts)
               if n["imputed"]]
    if imputed:
        total = sum(n for _, n in imputed)
        out.append("%s: %d missing value%s imputed from the training rows: %s" % (
            path, total, "" if total == 1 else "s", ", ".join("%s %d" % p for p in imputed)))
    for c, n in zip(encoding["columns"], counts):
        if n["unseen"]:
            out.append("%s: column %s: %d value%s the training data did not have (%s): read "
                       "as none of its values" % (
                           path, c["name"], n["unseen"], "" if n["unseen"] == 1 else "s",
                           ", ".join(map(repr, n["examples"])) +
                           (", ..." if n["unseen"] > len(n["examples"]) else "")))
    return out


def _number_text(x):
    return ("%.6g" % x) if isinstance(x, float) else str(x)


# --- the header, the label -------------------------------------------------------------------

def looks_like_header(rows, numeric):
    """Whether the first of the sample rows (lists of fields) names the columns, where the
    second row alone does not tell (a gap below a name, a table of categories): a field that
    is not a number above a column of numbers (gaps aside); or every field a text that is not
    a number and appears nowhere below it in its column, while some column repeats its
    values below (so the fields below are data). `numeric` tells a number."""
    d = _data()
    if len(rows) < 3 or any(len(r) != len(rows[0]) for r in rows):
        return False
    head, body = rows[0], rows[1:]
    cols = list(zip(*body))
    for t, col in zip(head, cols):
        present = [v for v in col if not d.is_missing(v)]
        if not numeric(t) and not d.is_missing(t) and present and all(map(numeric, present)):
            return True
    if len(rows) < 4 or any(numeric(t) or d.is_missing(t) for t in head):
        return False
    if any(t in col for t, col in zip(head, cols)):
        return False
    return any(len(set(col)) < len(col) for col in cols)


def _unlike_label(values):
    """Why a column's values do not look like class names, or None."""
    d = _data()
    n = len(values)
    distinct = set(values)
    if n >= ID_ROWS and len(distinct) == n:
        return "each of its %d values is on one row only" % n
    nums = [d._number(t) for t in distinct]
    if all(x is not None for x in nums) and len(distinct) > max(20, n / 2):
        return "it holds %d different numbers in %d rows, like a measurement" % (len(distinct), n)
    return None


def check_label(path, rows, names, label, given):
    """Refuses a label column taken by default (the last) that does not look like one: gaps, or
    continuous numbers; the error names the columns that could be the label."""
    if given:
        return
    values = [f[label] for _, f in rows]
    gone = [n for n, f in rows if missing(f[label])]
    if gone:
        one = len(gone) == 1
        why = "%d row%s no value in it (line%s %s)" % (
            len(gone), " has" if one else "s have", "" if one else "s", _data()._lines_text(gone))
    else:
        why = _unlike_label(values)
    if why is None:
        return
    cands = label_candidates(rows, names, label)
    if cands:
        said = "; columns that could be the label: %s; give --label %s" % (
            ", ".join("%s (%s)" % (_shown(k, names), how) for k, how in cands[:5]),
            _name(cands[0][0], names))
    else:
        said = "; give --label NAME|POS for the label column"
    more = " (or --drop-missing to leave those rows out)" if gone and cands else ""
    raise UserError("%s: the label is the last column by default, but %s does not look like a "
                    "label: %s%s%s" % (path, _shown(label, names), why, said, more))


def label_candidates(rows, names, label):
    """Columns that could be the label (position, a word on their values): no gaps, at least
    two values, each on more than one row on average; label-like names first."""
    n = len(rows)
    out = []
    width = len(rows[0][1])
    for k in range(width):
        if k == label:
            continue
        values = [f[k] for _, f in rows]
        if any(missing(v) for v in values):
            continue
        distinct = sorted(set(values))
        if len(distinct) < 2 or len(distinct) > max(2, n // 2) or _unlike_label(values):
            continue
        shown = ", ".join(distinct[:3]) + (", ..." if len(distinct) > 3 else "")
        out.append((k, "%d values: %s" % (len(distinct), shown)))
    named = [c for c in out if names is not None and names[c[0]].strip().lower() in LABEL_NAMES]
    return named + [c for c in out if c not in named]


# --- suspicious columns ----------------------------------------------------------------------

def id_name(name):
    """Whether a column's name says it is a row id."""
    name = name.strip()
    return name.lower() in ID_NAMES or bool(ID_NAME.search(name) or ID_CAMEL.search(name))


def suspicion(name, numbers, texts, codes):
    """(kind, why) of a feature column that looks like an id, holds one value, or alone gives
    every training row its class (a likely leak), else None. The column is `numbers` (a float
    array, NaN for a gap) or `texts` (a list, None for a gap); `codes` are the rows' classes
    (an int array); `name` is None for a column without one."""
    n = len(codes)
    if name is not None and id_name(name):
        return "id", "its name"
    if numbers is not None:
        gaps = np.isnan(numbers)
        if n >= ID_ROWS and not gaps.any() and np.all(numbers == np.floor(numbers)) and np.all(
                np.diff(numbers) > 0):
            return "id", "unique whole numbers in row order"
        values = numbers
        one = n >= CONSTANT_ROWS and (gaps.all() or (not gaps.any() and np.all(
            numbers == numbers[0])))
        shown = None if gaps.all() else _number_text(float(numbers[0])) if one else None
    else:
        gaps = np.array([t is None for t in texts], dtype=bool)
        if n >= ID_ROWS and not gaps.any() and len(set(texts)) == n and all(
                _data()._number(t) is None for t in texts):
            return "id", "every row has a value of its own"
        values = np.array(["" if t is None else t for t in texts], dtype=object)
        distinct = set(texts)
        one = n >= CONSTANT_ROWS and len(distinct) == 1
        shown = texts[0] if one else None
    if one:
        return "constant", ("holds no value" if shown is None else
                            "holds the one value %r" % shown)
    if gaps.any():
        return None  # a gap is a value the column does not give: it does not separate alone
    sep = _separation(values, np.asarray(codes), numbers is not None)
    return ("leak", sep) if sep else None


def _separation(values, codes, numeric):
    """How the column alone gives every training row its class, or None: thresholds on its
    numbers, or a value-to-class map over few values. Classes of a row or so each (a
    measurement taken for the label) are trivially told apart: not looked at."""
    n = len(values)
    _, sizes = np.unique(codes, return_counts=True)
    k = len(sizes)
    if n < LEAK_ROWS or k < 2 or 4 * k > n or sizes.min() < 2:
        return None
    order = np.argsort(values, kind="stable")
    v, c = values[order], codes[order]
    same = v[1:] == v[:-1]
    changes = c[1:] != c[:-1]
    if np.any(same & changes):
        return None  # a value of two classes
    cuts = np.flatnonzero(changes)
    if numeric and len(cuts) + 1 == k:  # each class one stretch of the values
        if len(cuts) == 1:
            return "a threshold at %s gives every training row its class" % _number_text(
                float((v[cuts[0]] + v[cuts[0] + 1]) / 2))
        return "%d thresholds on it give every training row its class" % len(cuts)
    groups = 1 + int(np.count_nonzero(~same))
    if groups <= n // 4:
        return "each of its %d values belongs to one class" % groups
    return None


def suspicion_text(where, kind, why, drop):
    """The warning of a suspicious column: `where` names it, `drop` says how to leave it out."""
    if kind == "id":
        return "%s looks like an id (%s), yet it is a feature; %s" % (where, why, drop)
    if kind == "constant":
        return "%s %s on every row: it tells no class apart; %s" % (where, why, drop)
    return "%s alone tells the training classes apart (%s): a likely leak of the answer; %s" % (
        where, why, drop)


def suspicious(path, rows, names, feats, label, noted=()):
    """Warnings of the feature columns that look like an id, hold one value, or alone tell the
    training classes apart (a likely leak): dicts of "column", "kind" ("id", "constant",
    "leak") and "text". Columns in `noted` were warned of already (as ids)."""
    d = _data()
    out = []
    _, codes = np.unique([f[label] for _, f in rows], return_inverse=True)
    for k in feats:
        if k in noted:
            continue
        values = [f[k] for _, f in rows]
        texts = [None if d.is_missing(v) else v for v in values]
        nums = [None if t is None else d._number(t) for t in texts]
        numbers = None
        if all(x is None or math.isfinite(x) for x in nums) and any(
                t is not None and x is not None for t, x in zip(texts, nums)) and all(
                    x is not None for t, x in zip(texts, nums) if t is not None):
            numbers = np.array([math.nan if x is None else x for x in nums])
        found = suspicion(names[k] if names is not None else None, numbers,
                          None if numbers is not None else texts, codes)
        if found:
            name = _name(k, names)
            out.append({"column": name, "kind": found[0], "text": "%s: %s" % (
                path, suspicion_text("column " + _shown(k, names), found[0], found[1],
                                     "leave it out with --drop-columns " + name))})
    return out


# --- the baseline ----------------------------------------------------------------------------

def majority(counts):
    """The largest class of the training counts (label -> count); a tie goes to the lower
    label."""
    return min(counts, key=lambda c: (-counts[c], c))


def baseline_scores(label, labels):
    """Hit fraction and balanced accuracy of always answering `label` on a set's labels."""
    if not labels:
        return None
    present = set(labels)
    hits = sum(1 for c in labels if c == label)
    return {"fraction": hits / len(labels),
            "balanced": (1.0 if label in present else 0.0) / len(present)}


def baseline(counts, train_labels, test_labels=None):
    """summary.json's "baseline": the majority class and its scores on the training and the
    test set."""
    label = majority(counts)
    return {"label": label, "train": baseline_scores(label, train_labels),
            "test": baseline_scores(label, test_labels) if test_labels is not None else None}


def baseline_line(base, name, train, test):
    """The summary line of the baseline, and whether the model beats it (on the test set when
    there is one): which of its measures it does not beat."""
    def scores(r):
        return "hit fraction %.3f, balanced accuracy %.3f" % (r["fraction"], r["balanced"])

    text = "baseline (always %r, the largest training class): training %s" % (
        name, scores(base["train"]))
    if base["test"]:
        text += "; test %s" % scores(base["test"])
    what, model, ref = ("test", test, base["test"]) if base["test"] and test else (
        "training", train, base["train"])
    lost = ["%s %.3f against %.3f" % (m, model[key], ref[key]) for key, m in
            (("fraction", "hit fraction"), ("balanced", "balanced accuracy"))
            if model[key] <= ref[key] + 1e-12]
    if lost:
        text += "; the model does not beat it (%s %s)" % (what, ", ".join(lost))
    return text


# --- predict ---------------------------------------------------------------------------------

def model_encoding(cols, where):
    """The encoding of a model folder's columns record (columns.json), or None for a folder
    from before encodings or from a pattern file (its features are numbers as they are)."""
    encoding = (cols or {}).get("encoding")
    if encoding is not None:
        check_encoding(encoding, where)
    return encoding


def model_feature_names(cols):
    """The names of a model's features from its columns record: the encoded features', or
    the training file's feature columns (None for a feature without a name)."""
    encoding = cols.get("encoding")
    if encoding is not None and cols.get("features"):
        return feature_names(encoding)
    return cols.get("features") or []


def encoded_features(path, encoding, rows, positions, names, nfeat, warn):
    """The model's features of a CSV file's rows as the training file's were encoded; what
    was imputed or not seen in training goes to warn(line)."""
    width = len(feature_names(encoding))
    if width != nfeat:
        raise UserError("%s: its encoding gives %d features, its ranges %d" % (
            "the model folder", width, nfeat))
    values, counts = encode(path, encoding, rows, positions, names)
    for line in applied_lines(path, encoding, counts):
        warn(line)
    return values
