"""report.html of a model folder: one self-contained page (no script, no file or address
outside it) with the summary, the detection of every class, the confusion matrices with class
names, the agents' programs with the features they read, and the seeds' training curves.

It reads only what the folder holds: summary.json, model.txt (through bidgp-show, with the
class and feature names), columns.json and the runs' logs (runs/*.log).
"""
import html
import json
import os
import re
import sys

from . import fileout, runlog
from .cli import UserError
from .fitshow import model_text

CURVE_COLOURS = ("#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2",
                 "#7f7f7f", "#bcbd22", "#17becf")
# More classes than this share one colour scale in the curves and get no legend.
LEGEND_CLASSES = len(CURVE_COLOURS)

STYLE = """
body { font-family: sans-serif; margin: 2em; color: #222; max-width: 80em; }
h1 { font-size: 1.6em; } h2 { font-size: 1.25em; margin-top: 1.6em; border-bottom: 1px solid #ccc; }
table { border-collapse: collapse; margin: 0.5em 0 1em 0; }
td, th { border: 1px solid #ccc; padding: 0.25em 0.6em; text-align: right; }
th { background: #f2f2f2; } td.name, th.name { text-align: left; }
.matrices { display: flex; flex-wrap: wrap; gap: 2em; }
.agent { margin: 0.8em 0; } .agent h3 { font-size: 1em; margin: 0.2em 0; }
pre { background: #f7f7f7; padding: 0.5em; margin: 0.2em 0; overflow-x: auto; }
.dead { color: #aaa; }
.curves { display: flex; flex-wrap: wrap; gap: 1.5em; }
.note { color: #555; font-size: 0.9em; }
"""


def _e(text):
    return html.escape(str(text), quote=True)


def _fraction(x):
    return "-" if x is None else "%.3f" % x


def _names(summary):
    return {int(k): v for k, v in summary.get("classes", {}).items()}


def _class_name(names, c):
    return names.get(int(c), str(c))


def _summary_table(summary, files):
    rows = [("model", summary.get("chosen", "")), ("kind", summary.get("kind", "highest bid")),
            ("agents", summary.get("agents", ""))]
    for key, what in (("train", "training"), ("test", "test")):
        r = summary.get(key)
        if r:
            shown = files.get(key)
            rows.append(("%s set%s" % (what, " (%s)" % shown if shown else ""),
                         "hit fraction %.3f (%d hits), balanced accuracy %.3f"
                         % (r["fraction"], r["hits"], r["balanced"])))
    p = summary.get("parameters", {})
    if p:
        rows.append(("parameters", ", ".join("%s %s" % (k, p[k]) for k in sorted(p))))
    if summary.get("seconds") is not None:
        rows.append(("time", "%.1f s" % summary["seconds"]))
    return "<table>%s</table>" % "".join(
        '<tr><th class="name">%s</th><td class="name">%s</td></tr>' % (_e(k), _e(v))
        for k, v in rows)


def _counts(r):
    return {c: sum(row) for c, row in zip(r["categories"], r["confusion"])}


def _detection_table(summary, names):
    sets = [(key, summary[key]) for key in ("train", "test") if summary.get(key)]
    classes = sorted({int(c) for _, r in sets for c in r["categories"]} | set(names))
    head = "".join("<th>%s detection</th><th>%s patterns</th>" % (
        "training" if k == "train" else "test", "training" if k == "train" else "test")
        for k, _ in sets)
    rows = []
    for c in classes:
        cells = ""
        for _, r in sets:
            det = {int(k): v for k, v in r["detection"].items()}
            cells += "<td>%s</td><td>%d</td>" % (_fraction(det.get(c)), _counts(r).get(c, 0))
        rows.append('<tr><td class="name">%s</td>%s</tr>' % (_e(_class_name(names, c)), cells))
    return '<table><tr><th class="name">class</th>%s</tr>%s</table>' % (head, "".join(rows))


def _confusion_table(r, names, caption):
    cats = r["categories"]
    head = "".join("<th>%s</th>" % _e(_class_name(names, c)) for c in cats)
    rows = []
    for c, row in zip(cats, r["confusion"]):
        total = sum(row) or 1
        cells = []
        for j, n in enumerate(row):
            share = n / total
            colour = ("rgba(31,119,180,%.2f)" % (0.1 + 0.8 * share)) if n else "transparent"
            cells.append('<td style="background:%s">%d</td>' % (colour, n))
        rows.append('<tr><th class="name">%s</th>%s</tr>' % (_e(_class_name(names, c)),
                                                              "".join(cells)))
    return ('<div><h3>%s</h3><p class="note">rows: the true class; columns: the winner\'s '
            'class</p><table><tr><th></th>%s</tr>%s</table></div>'
            % (_e(caption), head, "".join(rows)))


AGENT_HEAD = re.compile(r"^agent (\d+) action (-?\d+)(?: \((.*)\))? size (\d+) effective (\d+) "
                        r"features (\d+)(?: \((.*)\))?$")


def split_show(text):
    """bidgp-show's text as (the lines before the first agent, [agents]); an agent is a dict
    with its head line's fields and its program lines as (effective, text)."""
    head, agents = [], []
    for line in text.splitlines():
        m = AGENT_HEAD.match(line)
        if m:
            ident, action, cls, size, eff, nfeat, feats = m.groups()
            agents.append({"id": int(ident), "action": int(action), "class": cls,
                           "size": int(size), "effective": int(eff),
                           "features": _feature_list(feats), "program": []})
        elif agents and line.strip():
            agents[-1]["program"].append((not line.startswith("  -"), line))
        elif not agents:
            head.append(line)
    return head, agents


def _feature_list(text):
    """The features of an agent's head line: plain words, and bracketed names whole."""
    if not text:
        return []
    return re.findall(r"\[[^\]]*\]|\S+", text)


def _programs(text, names):
    head, agents = split_show(text)
    used = {}
    for a in agents:
        for f in a["features"]:
            used.setdefault(f, set()).add(a["action"])
    out = ['<p class="note">Each agent bids on every pattern with its program; the registers '
           'r0 to r7 start at 0, x-names are the features, and the bid is 1 / (1 + exp(-r0)). '
           'Grey lines never reach r0, so they do not change the bid.</p>']
    rest = [line for line in head[1:] if not line.startswith("(instructions marked")]
    if rest:
        out.append("<pre>%s</pre>" % _e("\n".join(rest)))
    if used:
        out.append('<table><tr><th class="name">feature</th><th>agents reading it</th>'
                   '<th class="name">of the classes</th></tr>%s</table>' % "".join(
                       '<tr><td class="name">%s</td><td>%d</td><td class="name">%s</td></tr>' % (
                           _e(f), sum(1 for a in agents if f in a["features"]),
                           _e(", ".join(_class_name(names, c) for c in sorted(cs))))
                       for f, cs in sorted(used.items(), key=lambda kv: -len(kv[1]))))
    for a in agents:
        lines = "\n".join(('<span class="dead">%s</span>' % _e(t)) if not eff else _e(t)
                          for eff, t in a["program"])
        out.append('<div class="agent"><h3>agent %d: class %s; %d of %d instructions '
                   'effective; features: %s</h3><pre>%s</pre></div>' % (
                       a["id"], _e(a["class"] or _class_name(names, a["action"])),
                       a["effective"], a["size"], _e(", ".join(a["features"]) or "none"), lines))
    return "\n".join(out)


def _svg_curves(series, names, title, width=460, height=240):
    """An inline SVG chart: one polyline per class of (epoch, value) points."""
    left, right, top, bottom = 56, 12, 26, 34
    points = [p for pts in series.values() for p in pts]
    if not points:
        return ""
    x0, x1 = min(p[0] for p in points), max(p[0] for p in points)
    y0, y1 = min(p[1] for p in points), max(p[1] for p in points)
    x1 = x1 if x1 > x0 else x0 + 1
    y1 = y1 if y1 > y0 else y0 + 1

    def sx(x):
        return left + (x - x0) / (x1 - x0) * (width - left - right)

    def sy(y):
        return height - bottom - (y - y0) / (y1 - y0) * (height - top - bottom)

    parts = ['<svg width="%d" height="%d" viewBox="0 0 %d %d" role="img">' % (
        width, height, width, height),
        '<rect x="0" y="0" width="%d" height="%d" fill="white"/>' % (width, height),
        '<text x="%d" y="16" font-size="13" text-anchor="middle">%s</text>' % (width // 2,
                                                                               _e(title)),
        '<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#444"/>' % (
            left, height - bottom, width - right, height - bottom),
        '<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#444"/>' % (
            left, top, left, height - bottom)]
    for y in (y0, y1):
        parts.append('<text x="%d" y="%.1f" font-size="10" text-anchor="end">%s</text>' % (
            left - 4, sy(y) + 3, _e("%g" % round(y, 3))))
    for x in (x0, x1):
        parts.append('<text x="%.1f" y="%d" font-size="10" text-anchor="middle">%s</text>' % (
            sx(x), height - bottom + 13, _e("%g" % x)))
    parts.append('<text x="%d" y="%d" font-size="10" text-anchor="middle">epoch</text>' % (
        (left + width - right) // 2, height - 6))
    cats = sorted(series)
    for i, c in enumerate(cats):
        colour = CURVE_COLOURS[i % len(CURVE_COLOURS)]
        pts = " ".join("%.1f,%.1f" % (sx(x), sy(y)) for x, y in series[c])
        parts.append('<polyline fill="none" stroke="%s" stroke-width="1.6" points="%s"/>' % (
            colour, pts))
        if len(cats) <= LEGEND_CLASSES:
            parts.append('<text x="%d" y="%d" font-size="10" fill="%s">%s</text>' % (
                left + 6, top + 12 + 12 * i, colour, _e(_class_name(names, c))))
    parts.append("</svg>")
    return "".join(parts)


def _curves(model, summary, names):
    out = ['<p class="note">SUMOUT of every class\'s population (the sum of its agents\' '
           'outcomes on the points) over the report epochs, per seed.</p><div class="curves">']
    for s in summary.get("seeds", []):
        path = os.path.join(model, "runs", s["run"] + ".log")
        if not os.path.exists(path):
            continue
        log = runlog.read(path)
        series = {}
        for e in log.epochs:
            series.setdefault(e["category"], []).append((e["epoch"], e["sumout"]))
        trained = s.get("train") or {}
        title = "seed %s%s" % (s["seed"], (": training hit fraction %.3f (pruned)"
                                           % trained["fraction"]) if trained else "")
        out.append(_svg_curves(series, names, title))
    out.append("</div>")
    return "".join(out)


def page(model, files=None):
    """The report of the model folder as HTML text; `files` names the user's training and
    test files ("train", "test")."""
    files = files or {}
    with open(os.path.join(model, "summary.json"), encoding="utf-8") as f:
        summary = json.load(f)
    names = _names(summary)
    title = "bidgp model: %s" % (files.get("train") or os.path.basename(model))
    parts = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
             "<title>%s</title><style>%s</style></head><body>" % (_e(title), STYLE),
             "<h1>%s</h1>" % _e(title), "<h2>Summary</h2>", _summary_table(summary, files),
             "<h2>Detection per class</h2>",
             '<p class="note">The share of each class\'s patterns the model names rightly.</p>',
             _detection_table(summary, names), "<h2>Confusion matrices</h2>",
             '<div class="matrices">']
    for key, what in (("train", "training set"), ("test", "test set")):
        if summary.get(key):
            shown = files.get(key)
            parts.append(_confusion_table(summary[key], names, what + (" (%s)" % shown
                                                                      if shown else "")))
    parts += ["</div>", "<h2>The agents and their programs</h2>",
              _programs(model_text(model), names), "<h2>Training curves of the seeds</h2>",
              _curves(model, summary, names), "</body></html>"]
    return "\n".join(parts) + "\n"


def write(model, train=None, test=None, prog="bidgp-fit"):
    """Writes MODELDIR/report.html (`train` and `test` are the user's files) and returns its
    name; a report that cannot be made is a warning, one that cannot be written (a full disk)
    the end of the fit, before its model is put in place."""
    files = {k: os.path.basename(v) for k, v in (("train", train), ("test", test)) if v}
    try:
        text = page(model, files)
    except (UserError, OSError, ValueError, KeyError) as err:
        print("%s: warning: no report.html: %s" % (prog, err), file=sys.stderr)
        return None
    fileout.write_text(os.path.join(model, "report.html"), text)
    return "report.html"
