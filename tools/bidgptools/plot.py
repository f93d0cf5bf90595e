"""Pictures of a run: the coevolution of every action and the final confusion matrices."""
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

from . import runlog  # noqa: E402


def _by_action(log):
    series = {}
    for e in log.epochs:
        series.setdefault(e["category"], []).append(e)
    return series


def _confusion(ax, rep):
    cats = rep["categories"]
    conf = rep["confusion"]
    rates = runlog.detection_rates(rep)
    ax.imshow(conf, cmap="Blues")
    peak = max(max(r) for r in conf) if conf else 0
    for i, row in enumerate(conf):
        for j, n in enumerate(row):
            ax.text(j, i, str(n), ha="center", va="center",
                    color="white" if peak and n > peak / 2 else "black", fontsize=8)
    ax.set_xticks(range(len(cats)))
    ax.set_xticklabels([str(c) for c in cats])
    ax.set_yticks(range(len(cats)))
    ax.set_yticklabels(["%d (%s)" % (c, "-" if rates[c] is None else "%.2f" % rates[c])
                        for c in cats])
    ax.set_xlabel("winner's class")
    ax.set_ylabel("true class (detection)")
    ax.set_title("%s: hit fraction %.3f" % (rep["file"], rep["fraction"]), fontsize=9)


def plot(log, path):
    series = _by_action(log)
    reports = [r for r in log.reports if r["parts"] is not None]
    rows = max(1, len(series)) + (1 if reports else 0)
    fig, axes = plt.subplots(rows, 4, figsize=(16, 2.6 * rows), squeeze=False)
    for row, (cat, eps) in enumerate(sorted(series.items())):
        x = [e["epoch"] for e in eps]
        ax = axes[row][0]
        ax.plot(x, [e["ldom"] for e in eps], label="LDOM (agents replaced)")
        ax.plot(x, [e["pdom"] for e in eps], label="PDOM (points replaced)")
        ax.set_ylabel("action %d" % cat)
        ax.legend(fontsize=7)
        axes[row][1].plot(x, [e["sumout"] for e in eps], color="tab:green")
        axes[row][1].set_title("SUMOUT", fontsize=8)
        axes[row][2].plot(x, [e["sumdist"] for e in eps], color="tab:red")
        axes[row][2].set_title("SUMDIST", fontsize=8)
        for c in sorted(eps[0]["points"]):
            axes[row][3].plot(x, [e["points"].get(c, 0) for e in eps], label="class %d" % c)
        axes[row][3].set_title("points per class", fontsize=8)
        axes[row][3].legend(fontsize=7)
        for ax in axes[row]:
            ax.set_xlabel("epoch", fontsize=7)
            ax.tick_params(labelsize=7)
    if not series:
        axes[0][0].text(0.5, 0.5, "no epoch report in this log", ha="center")
    if reports:
        last = axes[rows - 1]
        for k, rep in enumerate(reports[:2]):
            _confusion(last[k], rep)
        for ax in last[len(reports[:2]):]:
            ax.axis("off")
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)
