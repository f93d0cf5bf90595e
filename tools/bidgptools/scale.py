"""Feature scaling of pattern files with ranges learned from a training file.

Every value read or written is a finite number: a NaN or an infinity in a file, a range too
wide to subtract, or a value whose scaled form overflows is refused with its place (line and
column), since bidgp itself could not use the scaled file.
"""
import math
import re

from . import core
from .cli import UserError


class PatternFileError(UserError):
    pass


INT_MIN, INT_MAX = -2 ** 31, 2 ** 31 - 1
# The most features a ranges file may announce (the binaries' bound).
MAX_RANGES_FEATURES = 100000000


# What separates the words of a line, as the binaries read them: the C locale's blanks (not
# Unicode's other spaces and separators, which belong to a word).
_BLANKS_TEXT = " \t\r\v\f"
_BLANKS = re.compile("[%s]+" % re.escape(_BLANKS_TEXT))


def _integer(word, plus, lo, hi):
    """The integer `word` reads as in the files' grammar (core.py), or None."""
    fault, v = core.module().read_integer(word, plus, lo, hi)
    return None if fault else v


def _lines(path, what):
    """(line number, its words) of each line of a text file that holds a word."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except IsADirectoryError:
        raise PatternFileError("%s is a folder, not %s" % (path, what))
    if b"\0" in data:
        raise PatternFileError("%s is not %s (it holds binary data)" % (path, what))
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as err:
        raise PatternFileError("%s is not %s (not text: byte %d does not decode)" % (
            path, what, err.start))
    out = []
    for lineno, line in enumerate(text.split("\n"), 1):
        if not line.strip(_BLANKS_TEXT):
            continue
        out.append((lineno, _BLANKS.split(line.strip(_BLANKS_TEXT))))
    return out


def _words(path, what):
    """The words of a text file with the line and the column (word on its line) of each."""
    return [(w, lineno, col) for lineno, words in _lines(path, what)
            for col, w in enumerate(words, 1)]


def _finite(word, path, lineno, column):
    """A number of a file, refused with its place unless it is a finite decimal number (the
    files' grammar, core.py)."""
    fault, value = core.real(word)
    if fault == "not finite":
        raise PatternFileError("%s line %d, column %d: %s is not a finite number" % (
            path, lineno, column, word))
    if fault == "out of range":
        raise PatternFileError("%s line %d, column %d: %s is too large to be a number" % (
            path, lineno, column, word))
    if fault:
        raise PatternFileError("%s line %d, column %d: %r is not a number" % (
            path, lineno, column, word))
    return value


def read_patterns(path, num_features):
    """The patterns of a pattern file: (features, label token, line number) triples, feature
    k in column k + 1 of its line; every feature is a finite number and every label an
    integer."""
    width = num_features + 1
    patterns = []
    for lineno, row in _lines(path, "a pattern file"):
        # One pattern a line, as bidgp-check checks it.
        if len(row) != width:
            raise PatternFileError("%s line %d has %d value%s; expected %d: %d features and a "
                                   "label" % (path, lineno, len(row), "" if len(row) == 1 else
                                              "s", width, num_features))
        # The common row, of plain decimal words, read at once; any other word by itself.
        feats = core.reals(row[:-1]) or \
            [_finite(w, path, lineno, col) for col, w in enumerate(row[:-1], 1)]
        if _integer(row[-1], True, INT_MIN, INT_MAX) is None:
            raise PatternFileError("%s line %d, column %d: the label %r is not an integer" % (
                path, lineno, width, row[-1]))
        patterns.append((feats, row[-1], lineno))
    return patterns


def check_target_range(low, high, what="--range"):
    if not (math.isfinite(low) and math.isfinite(high)):
        raise UserError("%s %r %r: both ends must be finite numbers" % (what, low, high))
    if not low < high:
        raise UserError("%s %r %r: LOW must be below HIGH" % (what, low, high))
    if not math.isfinite(high - low):
        raise UserError("%s %r %r: too wide to scale to" % (what, low, high))


def learn(patterns, num_features, path="the training file"):
    import numpy as np
    return learn_array(np.array([p[0] for p in patterns], dtype=np.float64).reshape(
        len(patterns), num_features), path)


def learn_array(X, path="the training file"):
    """Each column's range over the rows of a 2-D array with a row or more: its first value
    equal to its minimum and to its maximum (so of a column's 0 and -0, the first)."""
    import numpy as np
    cols = np.arange(X.shape[1])
    lo = X[np.argmax(X == X.min(axis=0), axis=0), cols].tolist()
    hi = X[np.argmax(X == X.max(axis=0), axis=0), cols].tolist()
    for k, (a, b) in enumerate(zip(lo, hi)):
        if not math.isfinite(b - a):
            raise PatternFileError("%s column %d: the values range from %r to %r, too wide "
                                   "to scale" % (path, k + 1, a, b))
    return lo, hi


def ranges_text(lo, hi, low, high):
    lines = ["bidgp-scale 1", "target %r %r" % (low, high), "features %d" % len(lo)]
    lines += ["%r %r" % (a, b) for a, b in zip(lo, hi)]
    return "".join(l + "\n" for l in lines)


def write_ranges(path, lo, hi, low, high, inputs=()):
    from . import fileout
    fileout.write_text(path, ranges_text(lo, hi, low, high), inputs)


def read_ranges(path):
    """Ranges saved by write_ranges, checked whole: the header, a finite target range with
    LOW below HIGH, the feature count and, per feature, a finite minimum not above its
    maximum, nothing more."""
    words = _words(path, "a ranges file")

    def bad(why):
        return PatternFileError("%s is not a ranges file of bidgp-scale: %s" % (path, why))

    if [w[0] for w in words[:2]] != ["bidgp-scale", "1"]:
        raise bad("it does not start with 'bidgp-scale 1'")
    if len(words) < 7 or words[2][0] != "target" or words[5][0] != "features":
        raise bad("no 'target LOW HIGH' and 'features N' lines")
    low, high = (_finite(w, path, ln, col) for w, ln, col in words[3:5])
    try:
        check_target_range(low, high, "target")
    except UserError as err:
        raise bad(str(err))
    n = _integer(words[6][0], False, 1, MAX_RANGES_FEATURES)
    if n is None:
        raise bad("line %d: the feature count %r is not a positive integer up to %d" % (
            words[6][1], words[6][0], MAX_RANGES_FEATURES))
    vals = words[7:]
    if len(vals) != 2 * n:
        raise bad("%d feature(s) announced, %d number(s) follow" % (n, len(vals)))
    lo, hi = [], []
    for k in range(n):
        (wa, la, ca), (wb, lb, cb) = vals[2 * k], vals[2 * k + 1]
        a, b = _finite(wa, path, la, ca), _finite(wb, path, lb, cb)
        if a > b or not math.isfinite(b - a):
            raise bad("line %d: feature %d has minimum %s and maximum %s" % (la, k + 1, wa, wb))
        lo.append(a)
        hi.append(b)
    return lo, hi, low, high


def apply(patterns, lo, hi, low, high, path=None):
    """Scales every feature by the map that takes [lo, hi] to [low, high]; a constant feature
    goes to `low`. Returns the scaled patterns and how many values fell outside [lo, hi]. A
    value whose scaled form is not finite is refused with its line and column."""
    import numpy as np
    if not patterns:
        return [], 0
    X = np.array([p[0] for p in patterns], dtype=np.float64).reshape(len(patterns), len(lo))
    Y, outside = apply_array(X, lo, hi, low, high, path, [
        p[2] if len(p) > 2 else None for p in patterns])
    return [(row, p[1]) for row, p in zip(Y.tolist(), patterns)], outside


def apply_array(X, lo, hi, low, high, path=None, lines=None):
    """apply's map on the rows of a 2-D array: the scaled array and how many values fell
    outside [lo, hi]; a value whose scaled form is not finite is refused with its line of
    `lines` (one per row, or None) and its column, or else as its feature."""
    import numpy as np
    a, b = np.array(lo, dtype=np.float64), np.array(hi, dtype=np.float64)
    outside = int(np.count_nonzero((X < a) | (X > b)))
    # Each value as low + (x - a) * (high - low) / (b - a), in that order of operations.
    with np.errstate(all="ignore"):
        Y = low + (X - a) * (high - low) / np.where(b == a, 1.0, b - a)
    Y[:, b == a] = low
    bad = np.argwhere(~np.isfinite(Y))
    if len(bad):
        i, k = (int(v) for v in bad[0])  # the first in the order of the file
        line = lines[i] if lines is not None else None
        where = ("%s line %d, column %d" % (path, line, k + 1)) if line is not None else (
            "feature %d" % (k + 1))
        raise PatternFileError("%s: %r is too far outside the training range to scale"
                               % (where, float(X[i, k])))
    return Y, outside


def _row_format(width):
    """A row's features as a pattern file writes them: each to 10 significant digits, one
    blank between."""
    return " ".join(["%.10g"] * width)


def patterns_text(patterns):
    """The pattern-file text; a label of None leaves the label column out (features only)."""
    formats = {}

    def row(feats):
        width = len(feats)
        if width not in formats:
            formats[width] = _row_format(width)
        return formats[width] % tuple(feats)

    return "".join(row(feats) + ("" if label is None else " " + label) + "\n"
                   for feats, label in patterns)


def rounded(Y):
    """The rows of a 2-D array, each value as a pattern file holds it (its 10 significant
    digits read back)."""
    if not Y.shape[1]:
        return [[] for _ in range(len(Y))]
    fmt = _row_format(Y.shape[1])
    return [list(map(float, (fmt % tuple(row)).split(" "))) for row in Y.tolist()]


def write_patterns(path, patterns, inputs=()):
    from . import fileout
    fileout.write_text(path, patterns_text(patterns), inputs)
