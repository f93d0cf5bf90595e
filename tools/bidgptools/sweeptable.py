"""The table a sweep ends with: per configuration the test hit fractions, detection per class,
agents kept and training CPU time, read from the runs' outputs."""
import os
import statistics

from . import runlog


def summarise(runs):
    """Per configuration: test hit fractions, detection per class, agents kept, CPU time."""
    table = []
    by_config = {}
    for run in runs:
        by_config.setdefault(run[0], []).append(run[3])
    for name, files in by_config.items():
        fractions, train, kept, cpu, detection, failed = [], [], [], [], {}, 0
        for path in files:
            log = runlog.read(path) if os.path.exists(path) else None
            if log is None or not log.complete:
                failed += 1
                continue
            done = [r for r in log.reports if r["parts"] is not None]
            test = done[-1]
            fractions.append(test["fraction"])
            train.append(done[0]["fraction"])
            for c, rate in runlog.detection_rates(test).items():
                if rate is not None:
                    detection.setdefault(c, []).append(rate)
            kept.append(sum(runlog.kept_per_action(log).values()))
            cpu.append(log.rusage[-1]["traintime"] if log.rusage else float("nan"))
        table.append({"config": name, "runs": len(fractions), "failed": failed,
                      "fractions": fractions, "train": train, "detection": detection,
                      "kept": kept, "cpu": cpu})
    return table


def format_table(table):
    lines = ["| configuration | runs | test hit fraction mean (min-max) | detection per class "
             "(mean) | agents kept | training CPU s | train hit fraction |",
             "|---|---:|---|---|---:|---:|---:|"]
    for row in table:
        if not row["fractions"]:
            lines.append("| %s | 0 (%d failed) | - | - | - | - | - |" % (row["config"],
                                                                      row["failed"]))
            continue
        f = row["fractions"]
        det = " ".join("%d:%.2f" % (c, statistics.mean(v))
                       for c, v in sorted(row["detection"].items()))
        runs = str(row["runs"]) + (" (%d failed)" % row["failed"] if row["failed"] else "")
        lines.append("| %s | %s | %.3f (%.3f-%.3f) | %s | %.1f | %.2f | %.3f |" % (
            row["config"], runs, statistics.mean(f), min(f), max(f), det,
            statistics.mean(row["kept"]), statistics.mean(row["cpu"]),
            statistics.mean(row["train"])))
    return lines
