"""report.html of a model folder: one self-contained page (no script, no file or address
outside it) that says what the model is, how well it does beside the baseline, which features
it needs, where it errs and what to try next, then shows its agents.

It reads only structured data: summary.json, model.txt (through solution.py), columns.json and
classes.txt for the names, the runs' logs (runs/*.log) for the curves, and data/train.txt with
bidgp-predict for the importance of the features. Every name (of a class, a feature, a file)
is escaped, isolated from the text around it (<bdi>) and free to wrap, so no name can add to
the page's structure, turn its line around or push a table off the page.
"""
import html
import json
import math
import os
import sys
import unicodedata

from . import data, fileout, importance, programs, runlog, solution
from .cli import UserError, usable_cores

CURVE_COLOURS = ("#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2",
                 "#7f7f7f", "#bcbd22", "#17becf")
# The curves take these colours in turn; more classes than this repeat them and get no legend.
LEGEND_CLASSES = len(CURVE_COLOURS)
# The compact view: the agents shown per class (the rest are in the full listing), fewer when
# there are more classes than MANY_CLASSES.
AGENTS_PER_CLASS, MANY_CLASSES, AGENTS_PER_MANY = 3, 10, 2
# The largest readout weights in their table (all of them are in the full listing).
TOP_WEIGHTS = 25
# A class detected less often than this is named under "what next".
LOW_DETECTION = 0.7
# Names longer than this show their first SHORT_NAME characters (and stand whole in the full
# listing), so that one name cannot fill the page.
LONG_NAME, SHORT_NAME = 120, 60
TIP = 300
LONG_NAMES = {}  # the long names of the page being made, in order
# What the trainer's parameters mean.
PARAMETERS = {
    "numAgents": "agents kept in each class's population while it trains",
    "numTests": "training points each population is measured on at a time",
    "numEpochs": "rounds of variation and selection per class",
    "minIndSize": "shortest program (instructions) of a new agent",
    "maxIndSize": "longest program (instructions)",
    "outputMod": "epochs between two lines of the training curves",
    "pBidDelete": "chance of deleting an instruction when an agent is varied",
    "pBidAdd": "chance of inserting an instruction",
    "pBidMutate": "chance of flipping a bit of an instruction",
    "pBidSwap": "chance of exchanging two instructions",
}

STYLE = """
body { font-family: sans-serif; margin: 1.5em 2em; color: #222; max-width: 75em;
       -webkit-print-color-adjust: exact; print-color-adjust: exact; }
@media print { body { margin: 0; } h2 { break-after: avoid; } tr, figure { break-inside: avoid; } }
h1 { font-size: 1.5em; overflow-wrap: anywhere; }
h2 { font-size: 1.2em; margin-top: 1.4em; border-bottom: 1px solid #ccc; }
h3 { font-size: 1em; margin: 0.8em 0 0.2em 0; }
p, li { line-height: 1.35; }
table { border-collapse: collapse; margin: 0.4em 0 0.8em 0; }
td, th { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: right; vertical-align: top; }
th { background: #f2f2f2; } td.name, th.name { text-align: left; }
bdi { overflow-wrap: anywhere; word-break: break-word; }
.clip { display: inline-block; max-width: 16em; overflow: hidden; text-overflow: ellipsis;
        white-space: nowrap; vertical-align: bottom; }
.wide td.name, .wide th.name { max-width: 30em; }
.bar { display: inline-block; height: 0.8em; background: #1f77b4; vertical-align: middle; }
.bar.low { background: #d62728; }
.barcell { text-align: left; width: 16em; }
.heat { table-layout: fixed; }
.heat td { padding: 0; text-align: center; vertical-align: middle; font-size: 0.75em;
  height: 1.7em; min-width: 1.7em; }
.heat th.col { width: 1.7em; padding: 0.2em 0; vertical-align: bottom; }
.heat th.col span { writing-mode: vertical-rl; transform: rotate(180deg); display: inline-block;
                    max-height: 9em; overflow: hidden; text-overflow: ellipsis;
                    white-space: nowrap; font-weight: normal; font-size: 0.8em; }
.heat th.row { font-weight: normal; font-size: 0.8em; }
.heat.big td { font-size: 0.6em; min-width: 1.5em; height: 1.5em; }
.matrices > div { display: inline-block; vertical-align: top; margin: 0 2em 1em 0;
                  max-width: 100%; overflow-x: auto; }
.prog { font-family: monospace; font-size: 0.85em; white-space: pre-wrap; overflow-wrap: anywhere;
        background: #f7f7f7; padding: 0.3em 0.5em; margin: 0.2em 0 0.6em 0; }
.dead { color: #aaa; }
.curves { display: flex; flex-wrap: wrap; gap: 1.2em; }
.curves figure { margin: 0; } .curves figcaption { font-size: 0.85em; }
.legend span.key { display: inline-block; width: 1em; height: 0.6em; margin: 0 0.3em 0 0.8em; }
.note { color: #555; font-size: 0.9em; }
.warn { background: #fff4e5; border-left: 4px solid #f0a020; padding: 0.4em 0.8em; }
.worse { color: #b00; font-weight: bold; }
details { margin: 1em 0; } summary { cursor: pointer; font-weight: bold; }
"""


def _clean(text):
    """A name as text: control characters (which break lines or hide text) shown as escapes."""
    return "".join(("\\x%02x" % ord(c)) if unicodedata.category(c) == "Cc" else c
                   for c in str(text))


def _e(text):
    return html.escape(str(text), quote=True)


def _attr(text):
    """A name in an attribute (a tool tip): without control and direction characters, and at
    most TIP characters long."""
    text = "".join(c for c in _clean(text) if unicodedata.category(c) != "Cf")
    return _e(text if len(text) <= TIP else text[:TIP] + "\u2026")


def _n(name, clip=False):
    """A name on the page: escaped, isolated from its neighbours, wrapped (or clipped with its
    whole text as a tool tip); a name longer than LONG_NAME shows its start and its length,
    and stands whole in the full listing's table of names."""
    name = str(name)
    if len(name) > LONG_NAME:
        LONG_NAMES.setdefault(name, None)
        inner = "%s&hellip; (%d characters)" % (_e(_clean(name[:SHORT_NAME])), len(name))
        return '<bdi%s title="%s">%s</bdi>' % (' class="clip"' if clip else "", _attr(name),
                                                inner)
    inner = _e(_clean(name))
    if clip:
        return '<bdi class="clip" title="%s">%s</bdi>' % (_attr(name), inner)
    return "<bdi>%s</bdi>" % inner


def _fraction(x):
    return "-" if x is None else "%.3f" % x


def _bar(share, low=False, width=12):
    share = max(0.0, min(1.0, share or 0.0))
    return '<span class="bar%s" style="width:%.2fem"></span>' % (" low" if low else "",
                                                                 width * share)


class Names:
    """The names of the model's classes (by category) and of the data's columns (from 0)."""

    def __init__(self, summary, model, width):
        self.classes = {int(k): v for k, v in summary.get("classes", {}).items()}
        path = os.path.join(model, "classes.txt")
        if not self.classes and os.path.exists(path):
            self.classes = data.read_classes(path)
        self.columns = [None] * width
        path = os.path.join(model, "columns.json")
        if os.path.exists(path):
            try:
                with open(path, encoding="utf-8") as f:
                    found = json.load(f).get("features") or []
            except (OSError, ValueError, AttributeError):
                found = []
            for j, name in enumerate(found[:width]):
                if isinstance(name, str) and name:
                    self.columns[j] = name

    def cls(self, c):
        return self.classes.get(int(c), str(c))

    def column(self, j):
        """A data column's name, or x and its number from 1 as the data tools count."""
        if 0 <= j < len(self.columns) and self.columns[j] is not None:
            return self.columns[j]
        return "x%d" % (j + 1)

    def html_class(self, c, clip=False):
        return _n(self.cls(c), clip)

    def html_column(self, j, clip=False):
        if 0 <= j < len(self.columns) and self.columns[j] is not None:
            return _n(self.columns[j], clip)
        return '<span class="note">x%d</span>' % (j + 1)


class Model:
    """The classifier of model.txt: its agents with their data columns and effective lines."""

    def __init__(self, sol):
        self.sol = sol
        self.agents = []
        for i, a in enumerate(sol.agents):
            keep = programs.effective(a.program)
            feats = programs.features_read(a.program, sol.num_features)
            self.agents.append({"index": i, "agent": a, "keep": keep,
                                "columns": [self.column(k) for k in feats]})

    def column(self, k):
        """The data column (from 0) of program feature k."""
        return self.sol.inputs[1][k] if self.sol.inputs is not None else k

    def width(self):
        return self.sol.inputs[0] if self.sol.inputs is not None else self.sol.num_features

    def program_html(self, a, names, effective_only=False, joiner="\n"):
        lines = []
        for k, (bits, kept) in enumerate(zip(a["agent"].program, a["keep"])):
            if effective_only and not kept:
                continue
            text = "".join(_e(p) if isinstance(p, str) else names.html_column(self.column(p))
                           for p in programs.instruction_parts(bits, self.sol.num_features))
            lines.append(text if kept else '<span class="dead">%s</span>' % text)
        return joiner.join(lines) if lines else '<span class="note">(no instruction reaches r0: '\
                                               'a constant bid)</span>'


def _kind_words(summary, model):
    n = len(model.sol.agents)
    if summary.get("kind") == "readout":
        return ("a <b>readout</b> model: %d agents (small programs) each give every pattern a bid "
                "between 0 and 1; a linear readout weighs all %d bids once per class (a bias plus "
                "a weight per agent) and names the class with the highest score." % (n, n))
    return ("a <b>highest-bid</b> model: %d agents (small programs), each labelled with one "
            "class, give every pattern a bid between 0 and 1; the agent with the highest bid "
            "names its class (a near tie goes to the shorter program)." % n)


def _scores(summary, files):
    baseline = summary.get("baseline") or {}
    rows = []
    for key, what in (("train", "training set"), ("test", "test set")):
        r = summary.get(key)
        if not r:
            continue
        shown = files.get(key)
        b = baseline.get(key) if isinstance(baseline, dict) else None
        cells = ("<td>%.3f</td><td>%.3f</td>" % (r["fraction"], r["balanced"]))
        if baseline:
            if isinstance(b, dict) and "fraction" in b:
                worse = r["balanced"] <= b.get("balanced", -1) or r["fraction"] <= b["fraction"]
                cells += '<td>%s</td><td>%s</td><td class="name%s">%s</td>' % (
                    _fraction(b.get("fraction")), _fraction(b.get("balanced")),
                    " worse" if worse else "",
                    "does not beat the baseline" if worse else "better than the baseline")
            else:
                cells += "<td>-</td><td>-</td><td></td>"
        rows.append('<tr><th class="name">%s%s</th>%s<td>%d of %d</td></tr>' % (
            what, (" (%s)" % _n(shown)) if shown else "", cells, r["hits"],
            sum(sum(row) for row in r["confusion"])))
    head = "<th>hit fraction</th><th>balanced accuracy</th>"
    if baseline:
        head += ("<th>baseline hit fraction</th><th>baseline balanced accuracy</th>"
                 '<th class="name"></th>')
    text = ('<table><tr><th class="name">set</th>%s<th>named rightly</th></tr>%s</table>'
            % (head, "".join(rows)))
    said = ["%s set: hit fraction %.3f (%d hits), balanced accuracy %.3f" % (
        "training" if key == "train" else "test", summary[key]["fraction"],
        summary[key]["hits"], summary[key]["balanced"])
        for key in ("train", "test") if summary.get(key)]
    text += ('<p>%s. The hit fraction is the share of patterns named rightly; the balanced '
             'accuracy is the mean of the classes\' detection rates, which a model that ignores '
             'small classes cannot fake.</p>' % "; ".join(said))
    if baseline:
        text += ('<p class="note">The baseline always answers the training set\'s most frequent '
                 'class.</p>')
    return text


def _parameters(summary):
    p = summary.get("parameters") or {}
    if not p:
        return ""
    return ('<table class="wide"><tr><th class="name">setting</th><th>value</th>'
            '<th class="name">what it means</th></tr>%s</table>' % "".join(
                '<tr><td class="name">%s</td><td>%s</td><td class="name">%s</td></tr>' % (
                    _e(k), _e(p[k]), _e(PARAMETERS.get(k, ""))) for k in sorted(p)))


def _top(summary, model, names, files):
    sol = model.sol
    per_class = {}
    for a in sol.agents:
        per_class[a.action] = per_class.get(a.action, 0) + 1
    eff = [sum(a["keep"]) for a in model.agents]
    read = sorted({c for a in model.agents for c in a["columns"]})
    out = ["<p>This is %s</p>" % _kind_words(summary, model),
           "<p>Model <b>%s</b>, chosen among %d candidates by its cross-validated score on the "
           "training set. Its agents have %s effective instructions (those that change the bid) "
           "and read %d of the data's %d features.%s</p>" % (
               _n(summary.get("chosen", "")), len(summary.get("candidates") or []) or 1,
               ("%d to %d" % (min(eff), max(eff))) if eff else "no", len(read), model.width(),
               (" It was fitted in %.1f s." % summary["seconds"])
               if summary.get("seconds") is not None else ""),
           _scores(summary, files)]
    missing = [c for c in sol.categories if c not in per_class]
    if missing and summary.get("kind") != "readout":
        out.append('<p class="warn">No agent names %s: the model never answers %s.</p>' % (
            ", ".join(names.html_class(c) for c in missing),
            "it" if len(missing) == 1 else "them"))
    return "\n".join(out)


def _warnings(summary, names):
    found = summary.get("warnings") or []
    if not isinstance(found, list) or not found:
        return ""
    rows = []
    for w in found:
        if not isinstance(w, dict):
            continue
        rows.append('<tr><td class="name">%s</td><td class="name">%s</td>'
                    '<td class="name">%s</td></tr>' % (
                        _n(w.get("column", "")), _e(w.get("kind", "")),
                        _n(w.get("text", ""))))
    if not rows:
        return ""
    return ('<h2>Warnings about the data</h2><table class="wide"><tr><th class="name">column'
            '</th><th class="name">kind</th><th class="name">what was found</th></tr>%s</table>'
            % "".join(rows))


def _seed_logs(model, summary):
    """(seed, its run log) of each seed of the summary whose log the model folder holds, each
    read once for every part of the page."""
    out = []
    for s in summary.get("seeds", []):
        path = os.path.join(model, "runs", str(s.get("run")) + ".log")
        if os.path.exists(path):
            out.append((s, runlog.read(path, runlog.SKIPPABLE)))
    return out


def _still_rising(logs):
    """(seeds whose curves still rise at their last epoch, seeds looked at, classes rising)."""
    rising, looked, classes = 0, 0, set()
    for _, log in logs:
        series = {}
        for e in log.epochs:
            series.setdefault(e["category"], []).append((e["epoch"], e["sumout"]))
        looked += 1
        up = set()
        for c, pts in series.items():
            if len(pts) < 2:
                continue
            (e0, s0), (e1, s1), (e2, s2) = pts[0], pts[-2], pts[-1]
            whole = (s2 - s0) / max(1, e2 - e0)
            last = (s2 - s1) / max(1, e2 - e1)
            # Rising: the last stretch gains at least half the run's average pace.
            if s2 > s0 * 1.01 and last >= 0.5 * whole > 0:
                up.add(c)
        if series and len(up) * 2 >= len(series):
            rising += 1
        classes |= up
    return rising, looked, classes


def _what_next(summary, logs, names, imp):
    items = []
    key = "test" if summary.get("test") else "train"
    r = summary.get(key)
    if r:
        low = sorted(((v, int(c)) for c, v in r["detection"].items() if v < LOW_DETECTION))
        if low:
            items.append("Classes detected least often on the %s set: %s. More (or cleaner) "
                         "patterns of them, or a longer fit, may help." % (
                             "test" if key == "test" else "training", ", ".join(
                                 "%s (%.2f)" % (names.html_class(c), v) for v, c in low[:10])))
    tr, te = summary.get("train"), summary.get("test")
    if tr and te and tr["balanced"] - te["balanced"] > 0.1:
        items.append("The training score (%.3f) is well above the test score (%.3f): the model "
                     "fits its training patterns better than new ones; more training data or "
                     "shorter programs (--set maxIndSize=...) may generalise better."
                     % (tr["balanced"], te["balanced"]))
    baseline = summary.get("baseline") or {}
    b = baseline.get(key) if isinstance(baseline, dict) else None
    if r and isinstance(b, dict) and "balanced" in b and r["balanced"] <= b["balanced"]:
        items.append('<span class="worse">The model does not beat always answering the most '
                     'frequent class.</span> Check the label column and the features.')
    warned = [w for w in summary.get("warnings") or [] if isinstance(w, dict)]
    if warned:
        items.append("Look at the suspicious columns above (%s) before trusting the scores; "
                     "the warning says how to leave a column out." % ", ".join(
                         _n(w.get("column", "")) for w in warned[:10]))
    if imp and imp.get("columns"):
        ranked = sorted(imp["columns"].items(), key=lambda kv: -kv[1][0])
        top, rest = ranked[0], [v[0] for _, v in ranked[1:]]
        if top[1][0] > 0.3 and (not rest or top[1][0] > 4 * max(max(rest), 0.01)):
            items.append("One feature, %s, carries most of the model (shuffled, it costs %.3f "
                         "of balanced accuracy): make sure it is not a stand-in for the label."
                         % (names.html_column(top[0]), top[1][0]))
    rising, looked, _ = _still_rising(logs)
    if looked and rising:
        items.append("The training curves of %d of %d seeds still rise at their last epoch: "
                     "a longer budget (--time-budget SECONDS, or --set numEpochs=%d) would "
                     "likely help." % (rising, looked, 2 * int(
                         (summary.get("parameters") or {}).get("numEpochs", 100))))
    elif looked:
        items.append("The training curves have flattened by the last epoch: a longer fit is "
                     "unlikely to help much; more seeds (--seeds) or other features may.")
    if not items:
        return ""
    return "<h2>What next</h2><ul>%s</ul>" % "".join("<li>%s</li>" % i for i in items)


def _detection_table(summary, names):
    sets = [(key, summary[key]) for key in ("train", "test") if summary.get(key)]
    classes = sorted({int(c) for _, r in sets for c in r["categories"]} | set(names.classes))
    head = "".join("<th>%s detection</th><th>%s patterns</th>" % (
        "training" if k == "train" else "test", "training" if k == "train" else "test")
        for k, _ in sets)
    rows = []
    for c in classes:
        cells = ""
        for _, r in sets:
            det = {int(k): v for k, v in r["detection"].items()}
            counts = {int(k): sum(row) for k, row in zip(r["categories"], r["confusion"])}
            d = det.get(c)
            cells += '<td>%s %s</td><td>%d</td>' % (
                _bar(d, d is not None and d < LOW_DETECTION, 5), _fraction(d), counts.get(c, 0))
        rows.append('<tr><td class="name">%s</td>%s</tr>' % (names.html_class(c, True), cells))
    return ('<p class="note">The share of each class\'s patterns the model names rightly.</p>'
            '<table><tr><th class="name">class</th>%s</tr>%s</table>' % (head, "".join(rows)))


def _confusion_table(r, names, caption):
    cats = r["categories"]
    big = len(cats) > 12
    head = "".join('<th class="col" title="%s"><span>%s</span></th>' % (
        _attr(names.cls(c)), names.html_class(c)) for c in cats)
    rows = []
    for c, row in zip(cats, r["confusion"]):
        total = sum(row) or 1
        cells = []
        for j, n in enumerate(row):
            share = n / total
            right = cats[j] == c
            colour = (("rgba(31,119,180,%.2f)" if right else "rgba(214,39,40,%.2f)")
                      % (0.15 + 0.85 * share)) if n else "transparent"
            ink = "#fff" if n and share > 0.5 else "#222"
            cells.append('<td style="background:%s;color:%s" title="%s">%d</td>' % (
                colour, ink, _attr("%s as %s: %d" % (names.cls(c), names.cls(cats[j]), n)), n))
        rows.append('<tr><th class="name row">%s</th>%s</tr>' % (names.html_class(c, True),
                                                                  "".join(cells)))
    return ('<div><h3>%s</h3><table class="heat%s"><tr><th></th>%s</tr>%s</table></div>'
            % (caption, " big" if big else "", head, "".join(rows)))


def _importance(imp, names, error):
    if error:
        return '<p class="note">Not measured: %s</p>' % _e(error)
    ranked = sorted(imp["columns"].items(), key=lambda kv: (-kv[1][0], kv[0]))
    peak = max([v[0] for _, v in ranked] + [1e-9])
    rows = []
    for c, (mean, each) in ranked:
        spread = (" (%s)" % ", ".join("%.3f" % d for d in each)) if len(each) > 1 else ""
        rows.append('<tr><td class="name">%s</td><td class="barcell">%s</td><td>%.3f%s</td></tr>'
                    % (names.html_column(c, True), _bar(mean / peak if mean > 0 else 0),
                       mean, _e(spread)))
    unread = imp["unread"]
    text = ('<p class="note">How much the balanced accuracy drops when one feature\'s values are '
            'shuffled among the patterns (%d of the %d training patterns, drawn with a fixed '
            'seed; %d shuffle%s per feature%s; %.1f s). The model has seen these patterns, so '
            'this tells what it relies on, not how it generalises. Its balanced accuracy on '
            'them unshuffled: %.3f.</p>' % (
                imp["sample"], imp["of"], imp["repeats"], "" if imp["repeats"] == 1 else "s",
                ", each shown in brackets" if imp["repeats"] > 1 else "", imp["seconds"],
                imp["base"]))
    if rows:
        text += ('<table><tr><th class="name">feature</th><th class="barcell">drop</th>'
                 '<th>drop in balanced accuracy</th></tr>%s</table>' % "".join(rows))
    if unread:
        shown = ", ".join(names.html_column(c, True) for c in unread[:40])
        text += ("<p>No agent reads %d feature%s, so they do not matter to this model: %s%s.</p>"
                 % (len(unread), "" if len(unread) == 1 else "s", shown,
                    " and %d more" % (len(unread) - 40) if len(unread) > 40 else ""))
    return text


def _weight_rank(sol):
    """Each agent's largest readout weight in size (0 without a readout)."""
    if sol.readout is None:
        return [0.0] * len(sol.agents)
    weights = sol.readout[1]
    return [max(abs(w[i]) for w in weights) for i in range(len(sol.agents))]


def _agents_compact(model, names):
    sol = model.sol
    rank = _weight_rank(sol)
    out = ['<p class="note">Each agent bids on every pattern with its program: the registers r0 '
           'to r7 start at 0, the features are the data\'s (scaled) values, and the bid is 1 / '
           '(1 + exp(-r0)). Only the instructions that reach r0 are shown here. %s</p>' % (
               "Per class, the agents with the largest readout weights."
               if sol.readout is not None else "")]
    by_class = {}
    for a in model.agents:
        by_class.setdefault(a["agent"].action, []).append(a)
    shown = AGENTS_PER_CLASS if len(sol.categories) <= MANY_CLASSES else AGENTS_PER_MANY
    for c in sol.categories:
        agents = sorted(by_class.get(c, []), key=lambda a: (-rank[a["index"]], a["index"]))
        feats = {}
        for a in agents:
            for j in a["columns"]:
                feats[j] = feats.get(j, 0) + 1
        often = sorted(feats.items(), key=lambda kv: (-kv[1], kv[0]))
        out.append("<h3>class %s: %d agent%s%s</h3>" % (
            names.html_class(c), len(agents), "" if len(agents) == 1 else "s",
            ("; they read %s" % ", ".join("%s (%d)" % (names.html_column(j), n)
                                         for j, n in often[:8]) +
             (" and %d more" % (len(often) - 8) if len(often) > 8 else "")) if often else ""))
        for a in agents[:shown]:
            ag = a["agent"]
            out.append('<div>agent %d: class %s; %d of %d instructions effective; features: %s%s'
                       '</div><div class="prog">%s</div>' % (
                           ag.id, names.html_class(ag.action), sum(a["keep"]), len(ag.program),
                           ", ".join(names.html_column(j) for j in a["columns"]) or "none",
                           ("; largest weight %.3g" % rank[a["index"]])
                           if sol.readout is not None else "",
                           model.program_html(a, names, True, ";  ")))
        if len(agents) > shown:
            out.append('<p class="note">%d more in the full listing below.</p>'
                       % (len(agents) - shown))
    return "\n".join(out)


def _weights_table(model, names):
    sol = model.sol
    if sol.readout is None:
        return ""
    biases, weights = sol.readout
    cells = [(w[i], k, i) for k, w in enumerate(weights) for i in range(len(sol.agents))]
    cells.sort(key=lambda t: (-abs(t[0]), t[1], t[2]))
    rows = []
    for w, k, i in cells[:TOP_WEIGHTS]:
        a = model.agents[i]
        rows.append('<tr><td>%.4g</td><td class="name">%s</td><td>%d</td><td class="name">%s</td>'
                    '<td class="name">%s</td></tr>' % (
                        w, names.html_class(sol.categories[k], True), a["agent"].id,
                        names.html_class(a["agent"].action, True),
                        ", ".join(names.html_column(j, True) for j in a["columns"]) or "none"))
    return ('<h3>The readout\'s largest weights</h3><p class="note">A class\'s score is its bias '
            'plus the sum of weight &times; bid over the agents; the %d weights largest in size '
            'of %d (all of them are in the full listing). A positive weight: the agent\'s bid '
            'speaks for the class; negative: against it.</p><table><tr><th>weight</th>'
            '<th class="name">in the score of</th><th>agent</th><th class="name">agent\'s class'
            '</th><th class="name">features it reads</th></tr>%s</table>'
            % (min(TOP_WEIGHTS, len(cells)), len(cells), "".join(rows)))


def _full_listing(model, names, summary):
    sol = model.sol
    out = ["<details><summary>The full listing: every agent's whole program%s%s and the "
           "settings</summary>" % (", the input map" if sol.inputs is not None else "",
                                   ", every readout weight" if sol.readout is not None else "")]
    out.append("<h3>Settings of the training</h3>" + _parameters(summary))
    if sol.inputs is not None:
        width, cols = sol.inputs
        out.append("<h3>Input map</h3><p>The data have %d features; programs address at most 64, "
                   "so the fit placed the most informative %d: program feature k reads the "
                   "column shown.</p><table><tr><th>k</th><th class=\"name\">column</th></tr>%s"
                   "</table>" % (width, len(cols), "".join(
                       '<tr><td>%d</td><td class="name">%s</td></tr>' % (k, names.html_column(c))
                       for k, c in enumerate(cols))))
    if sol.readout is not None:
        biases, weights = sol.readout
        head = "".join('<th class="col" title="%s"><span>%s</span></th>' % (
            _attr(names.cls(c)), names.html_class(c)) for c in sol.categories)
        rows = ['<tr><th class="name">bias</th>%s</tr>' % "".join(
            "<td>%.4g</td>" % b for b in biases)]
        for i, a in enumerate(model.agents):
            rows.append('<tr><th class="name">agent %d (%s)</th>%s</tr>' % (
                a["agent"].id, names.html_class(a["agent"].action, True),
                "".join("<td>%.4g</td>" % w[i] for w in weights)))
        out.append('<h3>Readout weights</h3><div style="overflow-x:auto"><table class="heat">'
                   '<tr><th></th>%s</tr>%s</table></div>' % (head, "".join(rows)))
    out.append('<h3>Every agent</h3><p class="note">Grey lines never reach r0, so they do not '
               'change the bid.</p>')
    for a in model.agents:
        ag = a["agent"]
        out.append('<div>agent %d: class %s; %d of %d instructions effective; born in epoch %d'
                   '</div><div class="prog">%s</div>' % (
                       ag.id, names.html_class(ag.action), sum(a["keep"]), len(ag.program),
                       ag.birth, model.program_html(a, names)))
    if LONG_NAMES:
        out.append('<h3>Long names in full</h3><table class="wide">%s</table>' % "".join(
            '<tr><td class="name"><bdi>%s</bdi></td></tr>' % _e(_clean(n)) for n in LONG_NAMES))
    out.append("</details>")
    return "\n".join(out)


def _chart(width, height, margins, xs, ys):
    """(sx, sy, parts) of an inline SVG chart of `width` x `height` whose plot area lies within
    `margins` (left, right, top, bottom): the scales taking the ranges xs and ys (low, high)
    onto it, and the chart's opening parts, its frame and the y range's labels."""
    left, right, top, bottom = margins
    (x0, x1), (y0, y1) = xs, ys

    def sx(x):
        return left + (x - x0) / (x1 - x0) * (width - left - right)

    def sy(y):
        return height - bottom - (y - y0) / (y1 - y0) * (height - top - bottom)

    parts = ['<svg width="%d" height="%d" viewBox="0 0 %d %d" role="img">' % (
        width, height, width, height),
        '<rect x="0" y="0" width="%d" height="%d" fill="white"/>' % (width, height),
        '<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#444"/>' % (
            left, height - bottom, width - right, height - bottom),
        '<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#444"/>' % (
            left, top, left, height - bottom)]
    for y in (y0, y1):
        parts.append('<text x="%d" y="%.1f" font-size="10" text-anchor="end">%.3f</text>' % (
            left - 4, sy(y) + 3, y))
    return sx, sy, parts


def _svg_curves(series, title_colours, width=360, height=200):
    """An inline SVG chart: one polyline per class of (epoch, value) points; names stay out
    of it (the legend is HTML)."""
    left, right, top, bottom = 44, 10, 8, 30
    points = [p for pts in series.values() for p in pts]
    if not points:
        return ""
    x0, x1 = min(p[0] for p in points), max(p[0] for p in points)
    y0, y1 = min(p[1] for p in points), max(p[1] for p in points)
    x1 = x1 if x1 > x0 else x0 + 1
    y1 = y1 if y1 > y0 else y0 + 1
    sx, sy, parts = _chart(width, height, (left, right, top, bottom), (x0, x1), (y0, y1))
    for x in (x0, x1):
        parts.append('<text x="%.1f" y="%d" font-size="10" text-anchor="middle">%s</text>' % (
            sx(x), height - bottom + 13, _e("%g" % x)))
    parts.append('<text x="%d" y="%d" font-size="10" text-anchor="middle">epoch</text>' % (
        (left + width - right) // 2, height - 4))
    for c in sorted(series):
        pts = " ".join("%.1f,%.1f" % (sx(x), sy(y)) for x, y in series[c])
        parts.append('<polyline fill="none" stroke="%s" stroke-width="1.4" points="%s"/>' % (
            title_colours[c], pts))
    parts.append("</svg>")
    return "".join(parts)


def _size_path(summary):
    """The readout's cross-validated score against its number of agents, the kept size
    marked, and the rule that chose it; empty for a model without such a path."""
    path = summary.get("readout_path")
    if not path or not path.get("agents"):
        return ""
    agents, scores, chosen = path["agents"], path["score"], path["chosen"]
    width, height, left, right, top, bottom = 420, 220, 48, 14, 10, 34
    x0, x1 = math.log(min(agents)), math.log(max(agents))
    x1 = x1 if x1 > x0 else x0 + 1
    y0, y1 = min(scores), max(scores)
    y0, y1 = (y0 - 0.01, y1 + 0.01) if y1 - y0 < 0.02 else (y0, y1)
    log_x, sy, parts = _chart(width, height, (left, right, top, bottom), (x0, x1), (y0, y1))

    def sx(a):
        return log_x(math.log(a))

    for a in agents:
        parts.append('<text x="%.1f" y="%d" font-size="9" text-anchor="middle">%d</text>' % (
            sx(a), height - bottom + 12, a))
    parts.append('<text x="%d" y="%d" font-size="10" text-anchor="middle">agents (a log '
                 'scale)</text>' % ((left + width - right) // 2, height - 4))
    parts.append('<polyline fill="none" stroke="#1f77b4" stroke-width="1.5" points="%s"/>' % (
        " ".join("%.1f,%.1f" % (sx(a), sy(v)) for a, v in zip(agents, scores))))
    for i, (a, v) in enumerate(zip(agents, scores)):
        parts.append('<circle cx="%.1f" cy="%.1f" r="%d" fill="%s"/>' % (
            sx(a), sy(v), 5 if i == chosen else 2.5, "#d62728" if i == chosen else "#1f77b4"))
    parts.append("</svg>")
    kept = agents[chosen]
    note = ('<p class="note">The readout was learned over nested sets of the agents, from all %d '
            'down to %d: each set keeps the agents that weigh most in a readout over the one '
            'before it (the size of their weights times the spread of their bids). Each set '
            'was scored on the same folds of the training set. The fit keeps the <b>smallest '
            'set whose held-out log loss and score are both within one standard error of the '
            'best</b> (red: %d agents, score %.3f): the folds cannot tell such a difference '
            'from noise, and a smaller model is one a person can read. Score: the mean of '
            'accuracy and balanced accuracy.</p>' % (max(agents), min(agents), kept,
                                                     scores[chosen]))
    return note + "<figure>%s<figcaption>cross-validated score against the readout's agents"\
        "</figcaption></figure>" % "".join(parts)


def _curves(logs, names):
    out = ['<p class="note">How well each class\'s population fits its training points while it '
           'trains: SUMOUT, the sum of its agents\' outcomes on the points, divided by agents '
           '&times; points (an outcome is the bid on a point of the class, 1 minus the bid on '
           'another). One line per class, one chart per seed of the chosen setting; the seeds '
           'are the runs before pruning, the model is built from them.</p><div class="curves">']
    runs = []
    for s, log in logs:
        scale = 1.0
        try:
            scale = float(log.param("numAgents")) * float(log.param("numTests")) or 1.0
        except (TypeError, ValueError):
            pass
        series = {}
        for e in log.epochs:
            series.setdefault(e["category"], []).append((e["epoch"], e["sumout"] / scale))
        runs.append((s, series))
    cats = set(c for _, series in runs for c in series)
    ordered = sorted(cats)
    colours = {c: CURVE_COLOURS[i % len(CURVE_COLOURS)] if len(ordered) <= LEGEND_CLASSES
               else "hsl(%d,60%%,45%%)" % (300 - 300 * i // max(1, len(ordered) - 1))
               for i, c in enumerate(ordered)}
    for s, series in runs:
        trained = s.get("train") or {}
        caption = "seed %s%s" % (_e(s.get("seed")), (": training hit fraction %.3f (pruned)"
                                                     % trained["fraction"]) if trained else "")
        out.append("<figure>%s<figcaption>%s</figcaption></figure>" % (
            _svg_curves(series, colours), caption))
    out.append("</div>")
    ordered = sorted(cats)
    if ordered and len(ordered) <= LEGEND_CLASSES:
        out.append('<p class="legend note">%s</p>' % "".join(
            '<span class="key" style="background:%s"></span>%s' % (
                CURVE_COLOURS[i % len(CURVE_COLOURS)], names.html_class(c))
            for i, c in enumerate(ordered)))
    elif ordered:
        out.append('<p class="note">Colours run from purple (class %s) to red (class %s).</p>'
                   % (names.html_class(ordered[0]), names.html_class(ordered[-1])))
    return "".join(out)


def _title_text(text):
    return _e("".join(c for c in _clean(text) if unicodedata.category(c) != "Cf"))


def page(model, files=None, measure=True, patterns=None):
    """The report of the model folder as HTML text; `files` names the user's training and
    test files ("train", "test"). Without `measure`, the features' importance is left out.
    `patterns`: those of data/train.txt as it reads, when the caller holds them."""
    files = files or {}
    LONG_NAMES.clear()
    with open(os.path.join(model, "summary.json"), encoding="utf-8") as f:
        summary = json.load(f)
    sol = solution.plain(solution.read(os.path.join(model, "model.txt")))
    m = Model(sol)
    names = Names(summary, model, m.width())
    imp, error = None, None
    train = os.path.join(model, "data", "train.txt")
    if not measure:
        error = "left out"
    elif not os.path.exists(train):
        error = "the model folder holds no data/train.txt"
    else:
        try:
            imp = importance.measure(os.path.join(model, "model.txt"), sol, train, m.width(),
                                         threads=min(8, usable_cores()), patterns=patterns)
        except (UserError, OSError, ValueError) as err:
            error = str(err)
    logs = _seed_logs(model, summary)
    title = "bidgp model: %s" % (files.get("train") or os.path.basename(model))
    parts = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
             "<title>%s</title><style>%s</style></head><body>" % (_title_text(title), STYLE),
             "<h1>bidgp model: %s</h1>" % _n(files.get("train") or os.path.basename(model)),
             "<h2>Summary</h2>", _top(summary, m, names, files),
             _warnings(summary, names), _what_next(summary, logs, names, imp),
             "<h2>Training curves of the seeds</h2>", _curves(logs, names),
             "<h2>Detection per class</h2>", _detection_table(summary, names),
             "<h2>Which features matter</h2>", _importance(imp, names, error),
             "<h2>The model's size</h2>" if summary.get("readout_path") else "",
             _size_path(summary),
             "<h2>Confusion matrices</h2>",
             '<p class="note">Rows: the true class; columns: the class the model names; blue: '
             'right, red: wrong, darker: a larger share of the row.</p><div class="matrices">']
    for key, what in (("train", "training set"), ("test", "test set")):
        if summary.get(key):
            shown = files.get(key)
            parts.append(_confusion_table(summary[key], names, what + (" (%s)" % _n(shown)
                                                                      if shown else "")))
    parts += ["</div>", "<h2>The agents and their programs</h2>", _agents_compact(m, names),
              _weights_table(m, names), _full_listing(m, names, summary), "</body></html>"]
    return "\n".join(p for p in parts if p) + "\n"


def write(model, train=None, test=None, prog="bidgp-fit", patterns=None):
    """Writes MODELDIR/report.html (`train` and `test` are the user's files) and returns its
    name; a report that cannot be made is a warning, one that cannot be written (a full disk)
    the end of the fit, before its model is put in place. `patterns` as for page."""
    files = {k: os.path.basename(v) for k, v in (("train", train), ("test", test)) if v}
    try:
        text = page(model, files, patterns=patterns)
    except (UserError, OSError, ValueError, KeyError) as err:
        print("%s: warning: no report.html: %s" % (prog, err), file=sys.stderr)
        return None
    fileout.write_text(os.path.join(model, "report.html"), text)
    return "report.html"
