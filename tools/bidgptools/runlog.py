"""Reads the standard output of a bidgp run into structured records.

`parse(text)` returns a `RunLog`: every line kind as a list of dictionaries, in the order of the
log. A log that was cut short (a run that died) is read as far as it goes; `complete` tells
whether the final report is there and `stopped` says where the log ends.
"""
import io
import re

from . import lines
from .cli import UserError

_INT = r"-?\d+"
_REAL = r"-?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][-+]?\d+)?|-?nan|-?inf"

_PARAM = re.compile(r"^(long|double|string) (\S+) ?(.*)$")
_DATASET = re.compile(
    r"^dataset (.*) category at index (\d+) is (-?\d+) number of patterns of (-?\d+) is (\d+) "
    r"\(=(\d+)\)$")
_START = re.compile(r"^PROGR START TRAINING FOR ACTION (-?\d+)$")
_EPOCH = re.compile(
    r"^STATS E(-?\d+) (-?\d+) ACTION (\d+) (-?\d+) LDOM (\d+) PDOM (\d+) SUMOUT (\S+) "
    r"SUMDIST (\d+) POINT((?: -?\d+)*) COUNT((?: -?\d+)*)$")
_AGENT = r"\[(\d+), ([01]), (-?\d+)\]"
_OUTCOMES = re.compile(r"^VECTS OUTCOMES (-?\d+) " + _AGENT + r"((?: +\S+)*)$")
_DISTINCTS = re.compile(r"^VECTS DISTINCTS (-?\d+) (\d+) (-?\d+)((?: +[01]+)*)$")
_REDUCE = re.compile(r"^PROGR REDUCE((?: +\S+)*?) (SAVE|DROP) " + _AGENT + r"$")
_RUSAGE = re.compile(
    r"^RUSAGE SYS1 = (\S+) USR1 = (\S+) SUM1 = (\S+) SYS2 = (\S+) USR2 (\S+) SUM2 = (\S+) "
    r"TRAINTIME = (\S+)$")
_REPORT = re.compile(r"^(STATS|PARTS|BIDSM) (\S+) (.+?) E(-?\d+) (-?\d+)(.*)$")


class RunLog:
    """The records of one run, by line kind."""

    KINDS = ("params", "datasets", "actions", "epochs", "outcomes", "distincts", "reduce",
             "rusage", "reports")

    def __init__(self):
        self.params = []      # {"type", "key", "value"}
        self.datasets = []    # {"file", "index", "category", "count"}
        self.actions = []     # {"category"}
        self.epochs = []      # {"epoch", "action", "category", "ldom", "pdom", ...}
        self.outcomes = []    # {"epoch", "agent", "old", "action", "values"}
        self.distincts = []   # {"epoch", "point", "category", "rows"}
        self.reduce = []      # {"action", "values", "saved", "agent", "old", "agent_action"}
        self.rusage = []      # {"sys1", "usr1", "sum1", "sys2", "usr2", "sum2", "traintime"}
        self.reports = []     # one per data set: {"file", "epoch", "hits", ...}
        self.lines = 0
        self.complete = False
        self.stopped = ""
        self.unknown = []     # (line number, text) of lines no layout matches
        self.recognised = 0   # lines that read as some layout of a run log

    def param(self, key, default=None):
        for p in self.params:
            if p["key"] == key:
                return p["value"]
        return default


def _num(text):
    if re.fullmatch(_INT, text):
        return int(text)
    return float(text)


def _values(text):
    return [float(v) for v in text.split()]


def _report_line(log, m, lineno):
    head, prefix, file, epoch, epoch2, rest = m.groups()
    tokens = rest.split()
    if head == "STATS":
        # H hits fraction AGE a SIZE s ACT active winners CATS c... CONF n...
        cats_at, conf_at = tokens.index("CATS"), tokens.index("CONF")
        cats = [int(t) for t in tokens[cats_at + 1:conf_at]]
        conf = [int(t) for t in tokens[conf_at + 1:]]
        k = len(cats)
        if len(conf) != k * k:
            raise ValueError("confusion matrix of the wrong size")
        log.reports.append({
            "prefix": prefix, "file": file, "epoch": int(epoch),
            "hits": int(tokens[1]), "fraction": float(tokens[2]),
            "age": float(tokens[4]), "size": float(tokens[6]),
            "active": int(tokens[8]), "winners": int(tokens[9]),
            "categories": cats, "confusion": [conf[i * k:(i + 1) * k] for i in range(k)],
            "parts": None, "bids": None,
        })
        return
    if not log.reports or log.reports[-1]["file"] != file:
        raise ValueError("%s line without its STATS line" % head)
    rep = log.reports[-1]
    if head == "PARTS":
        parts = []
        for i in range(0, len(tokens), 4):
            if tokens[i] != "L":
                raise ValueError("bad PARTS entry")
            parts.append({"agent": int(tokens[i + 1]), "hits": int(tokens[i + 2]),
                          "misses": int(tokens[i + 3])})
        rep["parts"] = parts
    else:
        mean_at, max_at = tokens.index("MEAN"), tokens.index("MAX")
        counts = {}
        for i in range(0, mean_at, 3):
            counts[int(tokens[i + 1])] = int(tokens[i + 2])
        k = len(counts)
        mean = [float(t) for t in tokens[mean_at + 1:max_at]]
        mx = [float(t) for t in tokens[max_at + 1:]]
        if len(mean) != k * k or len(mx) != k * k:
            raise ValueError("bid matrix of the wrong size")
        rep["bids"] = {"agents_per_action": counts,
                       "mean": [mean[i * k:(i + 1) * k] for i in range(k)],
                       "max": [mx[i * k:(i + 1) * k] for i in range(k)]}


def parse(text):
    """Parses a whole log given as one string; never raises on malformed input."""
    return parse_lines(io.StringIO(text, newline="\n"))


# The kinds of line a reader may skip, by the words they start with: the populations' dumps,
# most of a log's lines and of its reading time (the report and the picture use neither).
SKIPPABLE = {"outcomes": "VECTS OUTCOMES ", "distincts": "VECTS DISTINCTS ",
             "reduce": "PROGR REDUCE"}


def parse_lines(source, skip=()):
    """Parses a log from its lines (with their line ends), as far as it reads. A line that
    reading refuses (lines.LineTooLong) ends the log there. The lines of the kinds in `skip`
    (SKIPPABLE's) are counted as recognised by their first words alone, and not read."""
    skipped = tuple(SKIPPABLE[k] for k in skip)
    log = RunLog()
    in_params = True
    last = ""
    it = iter(source)
    while True:
        try:
            line = next(it)
        except StopIteration:
            break
        except lines.LineTooLong as err:
            log.lines = err.lineno
            log.stopped = lines.too_long(err.lineno)
            break
        lineno = log.lines = log.lines + 1
        if not line.endswith("\n"):
            log.stopped = "line %d is cut short" % lineno
            break
        line = line[:-1]
        last = line
        try:
            if in_params:
                if line == "":
                    in_params = False
                    continue
                m = _PARAM.match(line)
                if m:
                    t, key, value = m.groups()
                    if t == "long":
                        value = int(value)
                    elif t == "double":
                        value = float(value)
                    log.params.append({"type": t, "key": key, "value": value})
                    log.recognised += 1
                    continue
                in_params = False
            if line == "":
                continue
            if skipped and line.startswith(skipped):
                log.recognised += 1
                continue
            if _line(log, line, lineno):
                log.recognised += 1
            else:
                log.unknown.append((lineno, line))
        except (ValueError, IndexError) as err:
            log.unknown.append((lineno, line))
            # The first fault is the one to look at; later ones often follow from it.
            if not log.stopped:
                log.stopped = "line %d does not read: %s" % (lineno, err)
    done = [r for r in log.reports if r["parts"] is not None and r["bids"] is not None]
    log.complete = len(done) >= 2 and not log.stopped
    if not log.stopped and not log.complete:
        log.stopped = "the log ends at line %d without the final report%s" % (
            log.lines, (": " + last[:60]) if last else "")
    return log


def _line(log, line, lineno):
    """Reads one line after the parameters into `log`; False when no layout matches."""
    m = _DATASET.match(line)
    if m:
        f, i, c, _, n, n2 = m.groups()
        log.datasets.append({"file": f, "index": int(i), "category": int(c),
                             "count": int(n)})
        return True
    m = _START.match(line)
    if m:
        log.actions.append({"category": int(m.group(1))})
        return True
    m = _EPOCH.match(line)
    if m:
        g = m.groups()
        cats = [int(t) for t in g[8].split()]
        counts = [int(t) for t in g[9].split()]
        log.epochs.append({
            "epoch": int(g[0]), "action": int(g[2]), "category": int(g[3]),
            "ldom": int(g[4]), "pdom": int(g[5]), "sumout": float(g[6]),
            "sumdist": int(g[7]), "points": dict(zip(cats, counts))})
        return True
    m = _OUTCOMES.match(line)
    if m:
        e, a, old, act, vals = m.groups()
        log.outcomes.append({"epoch": int(e), "agent": int(a), "old": old == "1",
                             "action": int(act), "values": _values(vals)})
        return True
    m = _DISTINCTS.match(line)
    if m:
        e, p, c, rows = m.groups()
        log.distincts.append({"epoch": int(e), "point": int(p), "category": int(c),
                              "rows": _rows(rows)})
        return True
    m = _REDUCE.match(line)
    if m:
        vals, what, a, old, act = m.groups()
        log.reduce.append({
            "action": log.actions[-1]["category"] if log.actions else None,
            "values": _values(vals), "saved": what == "SAVE", "agent": int(a),
            "old": old == "1", "agent_action": int(act)})
        return True
    m = _RUSAGE.match(line)
    if m:
        keys = ("sys1", "usr1", "sum1", "sys2", "usr2", "sum2", "traintime")
        log.rusage.append(dict(zip(keys, (float(v) for v in m.groups()))))
        return True
    m = _REPORT.match(line)
    if m:
        _report_line(log, m, lineno)
        return True
    return False


def _rows(text):
    """Splits a distinction dump into rows: a blank separates rows, and within a row the
    digits are grouped by four with single blanks; the rows are found by their length."""
    digits = "".join(text.split())
    if not digits:
        return []
    n = int(round(len(digits) ** 0.5))
    if n * n != len(digits):
        raise ValueError("distinction dump is not square")
    return [digits[i * n:(i + 1) * n] for i in range(n)]


def read(path, skip=()):
    """Reads the log at `path` line by line (each line at most 1 MiB), as parse_lines does
    with `skip`."""
    try:
        f = open(path, encoding="utf-8", errors="replace", newline="\n")
    except IsADirectoryError:
        raise UserError("%s is a folder, not a run log" % path)
    with f:
        return parse_lines(lines.bounded(f, path), skip)


def check_log(log, path):
    """Refuses a file of which no line reads as a run log."""
    if log.recognised:
        return
    if log.stopped.startswith("line 1 is longer"):
        raise UserError("%s is not a bidgp run log: %s" % (path, log.stopped))
    if log.lines == 0:
        raise UserError("%s is empty, not a bidgp run log" % path)
    raise UserError("%s is not a bidgp run log: none of its %d lines reads as one"
                    % (path, log.lines))


def detection_rates(report):
    """Per category: the diagonal cell over the row sum (None for an empty row)."""
    rates = {}
    for i, c in enumerate(report["categories"]):
        row = report["confusion"][i]
        total = sum(row)
        rates[c] = row[i] / total if total else None
    return rates


def kept_per_action(log):
    kept = {}
    for r in log.reduce:
        if r["saved"]:
            kept[r["agent_action"]] = kept.get(r["agent_action"], 0) + 1
    return kept
