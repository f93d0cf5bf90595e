"""Pictures of a run: the coevolution of every action and the final confusion matrices.

Up to DETAILED_ACTIONS actions get a row each (LDOM and PDOM, SUMOUT, SUMDIST, points per
class); more actions share one row of panels with a line per action, so the figure keeps its
size and drawing time whatever the number of classes.
"""
import io
import os
import textwrap

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.backend_bases import FigureCanvasBase  # noqa: E402
from matplotlib.ticker import MaxNLocator  # noqa: E402

from . import runlog  # noqa: E402
from .cli import UserError  # noqa: E402
from .data import name_of  # noqa: E402

# More actions than this share one row of panels: each row of four takes about 0.13 s to draw,
# and a fit's report waits for its picture (seven rows, shuttle's, 1.35 s against 0.41 s in
# one row; five about 0.85 s, no longer than the rest of the report).
DETAILED_ACTIONS = 5
CELL_TEXT_CLASSES = 20  # confusion matrices larger than this show colours only
LEGEND_CLASSES = 30     # more classes than this get no legend entries of their own


class Names:
    """Class labels as the figure shows them: numbers, or names from a classes file."""

    def __init__(self, classes=None):
        self.classes = classes

    def __call__(self, c):
        if self.classes is None:
            return str(c)
        return name_of(self.classes, c, "the run log")

    def long(self, c):
        return ("class %d" % c) if self.classes is None else self(c)


def _by_action(log):
    series = {}
    for e in log.epochs:
        series.setdefault(e["category"], []).append(e)
    return series


def _title(log, shown=None):
    p = log.param
    parts = []
    files = [x for x in (p("trainDataFile"), p("testDataFile")) if x is not None]
    if shown:
        files = [shown.get(x, x) for x in files]
    head = " / ".join(dict.fromkeys(str(x) for x in files)) or "bidgp run"
    for key, word in (("seed", "seed"), ("numAgents", "agents"), ("numTests", "points"),
                      ("numEpochs", "epochs")):
        if p(key) is not None:
            parts.append("%s %s" % (word, p(key)))
    if p("minIndSize") is not None and p("maxIndSize") is not None:
        parts.append("programs %s-%s" % (p("minIndSize"), p("maxIndSize")))
    probs = [(w, p(k)) for k, w in (("pBidDelete", "delete"), ("pBidAdd", "add"),
                                    ("pBidMutate", "mutate"), ("pBidSwap", "swap"))]
    if all(v is not None for _, v in probs):
        parts.append("p " + " ".join("%s %g" % (w, v) for w, v in probs))
    return head + (": " + ", ".join(parts) if parts else "")


def _integers():
    return MaxNLocator(integer=True, steps=[1, 2, 5, 10])


def _count_axis(ax):
    ax.yaxis.set_major_locator(_integers())


def _epoch_axis(ax):
    ax.xaxis.set_major_locator(_integers())
    ax.set_xlabel("epoch", fontsize=8)
    ax.tick_params(labelsize=7)


def _detailed(fig, series, names):
    cats = sorted(series)
    axes = fig.subplots(len(cats), 4, squeeze=False)
    point_classes = sorted({c for eps in series.values() for e in eps for c in e["points"]})
    colours = plt.get_cmap("tab10" if len(point_classes) <= 10 else "tab20")
    handles = {}
    for row, cat in enumerate(cats):
        eps = series[cat]
        x = [e["epoch"] for e in eps]
        a0, a1, a2, a3 = axes[row]
        a0.plot(x, [e["ldom"] for e in eps], label="LDOM: agents replaced", color="tab:blue")
        a0.plot(x, [e["pdom"] for e in eps], label="PDOM: points replaced", color="tab:orange")
        a0.set_ylabel("action %s\nreplaced so far" % names(cat), fontsize=8)
        a1.plot(x, [e["sumout"] for e in eps], color="tab:green")
        a1.set_ylabel("SUMOUT", fontsize=8)
        a2.plot(x, [e["sumdist"] for e in eps], color="tab:red")
        a2.set_ylabel("SUMDIST", fontsize=8)
        for i, c in enumerate(point_classes):
            line, = a3.plot(x, [e["points"].get(c, 0) for e in eps], label=names.long(c),
                            color=colours(i % colours.N))
            handles.setdefault(c, line)
        a3.set_ylabel("points", fontsize=8)
        for ax in (a0, a2, a3):
            _count_axis(ax)
        for ax in axes[row]:
            _epoch_axis(ax)
        if row == 0:  # the legend of the first panel stands as its title
            a1.set_title("sum of outcomes", fontsize=9)
            a2.set_title("sum of distinctions", fontsize=9)
            a3.set_title("points per class", fontsize=9)
    # One legend per kind, outside the panels, so no line is hidden behind one.
    axes[0][0].legend(fontsize=7, loc="lower left", bbox_to_anchor=(-0.02, 1.0), ncol=2,
                      frameon=False, handlelength=1.2, columnspacing=0.8)
    if len(point_classes) <= LEGEND_CLASSES:
        axes[0][3].legend([handles[c] for c in point_classes],
                          [names.long(c) for c in point_classes], fontsize=7,
                          loc="upper left", bbox_to_anchor=(1.02, 1.0), frameon=False,
                          ncol=1 if len(point_classes) <= 12 else 2)


def _compact(fig, series, names):
    cats = sorted(series)
    axes = fig.subplots(1, 5)
    colours = plt.get_cmap("viridis")
    kinds = (("ldom", "agents replaced (LDOM)"), ("pdom", "points replaced (PDOM)"),
             ("sumout", "sum of outcomes (SUMOUT)"), ("sumdist", "sum of distinctions (SUMDIST)"))
    lines = []
    for i, cat in enumerate(cats):
        eps = series[cat]
        x = [e["epoch"] for e in eps]
        colour = colours(i / max(1, len(cats) - 1))
        for ax, (key, _) in zip(axes, kinds):
            line, = ax.plot(x, [e[key] for e in eps], color=colour, linewidth=0.8)
        lines.append(line)
    for ax, (key, title) in zip(axes, kinds):
        ax.set_title(title, fontsize=9)
        ax.set_ylabel(key.upper(), fontsize=8)
        _epoch_axis(ax)
        if key != "sumout":
            _count_axis(ax)
    # Points per class at the last report epoch: one row per action.
    point_classes = sorted({c for eps in series.values() for c in eps[-1]["points"]})
    grid = [[series[a][-1]["points"].get(c, 0) for c in point_classes] for a in cats]
    peak = max(max(row) for row in grid) if grid else 0
    axes[4].imshow(grid, cmap="Greens", aspect="auto", interpolation="nearest", vmin=0,
                   vmax=max(1, peak))
    axes[4].set_title("points per class, last epoch\n(white 0, darkest %d)" % peak, fontsize=9)
    axes[4].set_xlabel("class of the point", fontsize=8)
    # The action names stand on the right, clear of the panel beside.
    axes[4].yaxis.tick_right()
    axes[4].yaxis.set_label_position("right")
    axes[4].set_ylabel("action", fontsize=8)
    _class_ticks(axes[4], point_classes, names, "x", most=12)
    _class_ticks(axes[4], cats, names, "y", most=12)
    if len(cats) <= LEGEND_CLASSES:
        fig.legend(lines, ["action %s" % names(c) for c in cats], fontsize=7,
                   loc="lower center", ncol=min(len(cats), 10), frameon=False)
    else:
        axes[0].text(0, -0.32, "one line per action, coloured from dark (action %s) to light "
                     "(action %s)" % (names(cats[0]), names(cats[-1])),
                     transform=axes[0].transAxes, fontsize=8)


def _class_ticks(ax, cats, names, which, most=40):
    """Every class labelled while they fit; with many, every k-th, at most `most` labels."""
    step = (len(cats) + most - 1) // most
    pos = list(range(0, len(cats), step))
    labels = [names(cats[i]) for i in pos]
    if which == "x":
        ax.set_xticks(pos)
        ax.set_xticklabels(labels, rotation=90 if len(cats) > 8 or
                           max(len(s) for s in labels) > 4 else 0, fontsize=7)
    else:
        ax.set_yticks(pos)
        ax.set_yticklabels(labels, fontsize=7)


def _wrapped(text, chars):
    """Each line of `text` broken at blanks to at most `chars` characters."""
    return "\n".join(textwrap.fill(line, max(12, chars)) or line for line in text.split("\n"))


def _confusion(ax, rep, names, title, chars=60):
    cats = rep["categories"]
    conf = rep["confusion"]
    rates = runlog.detection_rates(rep)
    im = ax.imshow(conf, cmap="Blues", interpolation="nearest")
    if len(cats) <= CELL_TEXT_CLASSES:
        peak = max(max(r) for r in conf) if conf else 0
        digits = len(str(peak))
        size = (8 if digits <= 3 else 6 if digits <= 5 else 5) if len(cats) <= 10 else 5
        # Off the diagonal a zero is left blank, so that the confusions stand out (and a
        # matrix of 19 classes draws 60 texts rather than 361); a class never detected still
        # shows its 0.
        for i, row in enumerate(conf):
            for j, n in enumerate(row):
                if n or i == j:
                    ax.text(j, i, str(n), ha="center", va="center",
                            color="white" if peak and n > peak / 2 else "black", fontsize=size)
    _class_ticks(ax, cats, names, "x")
    if len(cats) <= 40:
        ax.set_yticks(range(len(cats)))
        ax.set_yticklabels(["%s (%s)" % (names(c), "-" if rates[c] is None else "%.2f" % rates[c])
                            for c in cats], fontsize=7)
    else:
        _class_ticks(ax, cats, names, "y")
    ax.set_xlabel("winner's class", fontsize=8)
    ax.set_ylabel("true class (detection rate)" if len(cats) <= 40 else "true class",
                  fontsize=8)
    # Wrapped to the panel's width, so that neighbouring titles never run into each other.
    ax.set_title(_wrapped("%s\n%s: hit fraction %.3f" % (title, os.path.basename(rep["file"]),
                                                         rep["fraction"]), chars), fontsize=9)
    return im


def _final_reports(log):
    return [r for r in log.reports if r["parts"] is not None]


def plot(log, path, classes=None, pruned=None, models=None, shown=None, note=None):
    """Draws `log` as a picture in the format of `path` and returns its bytes; see figure()."""
    fig = figure(log, classes, pruned, models, shown, note)
    buf = io.BytesIO()
    fig.savefig(buf, format=image_format(path), dpi=90)
    plt.close(fig)
    return buf.getvalue()


def figure(log, classes=None, pruned=None, models=None, shown=None, note=None):
    """The figure of `log`; `pruned`, a log of bidgp-predict's output for the pruned
    classifier, adds its confusion matrix beside the others. `models`, (report, title) pairs of
    another classifier's final reports (a fit's model), stand instead of the run's own; `shown`
    maps the run's data file names to the names the title gives them; `note` is a line under
    the title."""
    names = Names(classes)
    series = _by_action(log)
    reports = [(r, "unpruned, " + ("training set" if i == 0 else "test set"))
               for i, r in enumerate(_final_reports(log)[:2])]
    if models is not None:
        reports = list(models)
    if pruned is not None:
        reports += [(r, "pruned") for r in _final_reports(pruned)[-1:]]
    k = max([len(r["categories"]) for r, _ in reports] + [0])
    detailed = len(series) <= DETAILED_ACTIONS
    legend_rows = (len(series) + 9) // 10 if len(series) <= LEGEND_CLASSES else 1
    top_h = (2.3 * len(series) + 0.9) if detailed else 3.6 + 0.2 * legend_rows
    if not series:
        top_h = 0
    conf_h = 0 if not reports else min(9.0, max(4.4, 0.3 * k + 2.2))
    width = max(16.0, 4.6 * len(reports) + 2.0)
    head = _wrapped(_title(log, shown), int(width * 72 / 11 / 0.62)) + (
        "\n" + _wrapped(note, int(width * 72 / 10 / 0.62)) if note else "")
    head_h = 0.3 + 0.2 * head.count("\n")
    fig = plt.figure(figsize=(width, top_h + conf_h + head_h + 0.3))
    fig.suptitle(head, fontsize=11 if not note else 10,
                 y=1 - 0.12 / (top_h + conf_h + head_h + 0.3),
                 va="top")
    heights = [h for h in (top_h, conf_h) if h]
    # The title's own band above the panels.
    band = fig.subfigures(2, 1, height_ratios=[head_h, sum(heights) + 0.3], squeeze=False)
    band[0, 0].patch.set_alpha(0)
    subs = band[1, 0].subfigures(len(heights), 1, height_ratios=heights, squeeze=False)[:, 0]
    band[1, 0].patch.set_alpha(0)
    for sub in subs:
        sub.patch.set_alpha(0)  # the figure's title shows through
    if series:
        top = subs[0]
        if detailed:
            _detailed(top, series, names)
            top.subplots_adjust(left=0.06, right=0.88, top=1 - 1.3 / top_h, bottom=0.5 / top_h,
                                hspace=0.55, wspace=0.3)
        else:
            _compact(top, series, names)
            top.subplots_adjust(left=0.05, right=0.92, top=1 - 0.75 / top_h,
                                bottom=(1.0 + 0.2 * legend_rows) / top_h, wspace=0.4)
    if reports:
        low = subs[-1]
        # Small matrices line up with the four columns above; large ones take the width.
        columns = 4 if k <= 12 and len(reports) <= 4 else len(reports)
        axes = low.subplots(1, columns, squeeze=False)[0]
        # Characters of a 9-point title that fit a column (with the gap beside it).
        chars = int(width * 0.89 / columns * 72 / 9 / 0.62 * 0.8)
        for ax, (rep, title) in zip(axes, reports):
            _confusion(ax, rep, names, title, chars)
        for ax in axes[len(reports):]:
            ax.axis("off")
        lines = max(_confusion_lines(ax) for ax in axes[:len(reports)])
        low.subplots_adjust(left=0.08, right=0.97, bottom=min(0.45, 1.6 / conf_h),
                            top=1 - (0.5 + 0.17 * lines) / conf_h, wspace=0.5)
    return fig


def _confusion_lines(ax):
    return ax.get_title().count("\n") + 1


def image_format(path):
    """The picture format the file name asks for (PNG without an extension)."""
    ext = os.path.splitext(path)[1][1:].lower() or "png"
    supported = FigureCanvasBase.get_supported_filetypes()
    if ext not in supported:
        raise UserError("cannot draw %s: unknown picture format .%s (known: %s)"
                        % (path, ext, ", ".join(sorted(supported))))
    return ext
