"""The few lines `make run` ends with: the run's test hit fraction with class names, where a
classifier and a picture of the run would go, and the command to try next.

    cd tools && python3 -m bidgptools.runend RUNLOG EXAMPLEDIR
"""
import os
import sys

from . import data, runlog
from .cli import UserError


def summary(log, logfile, example, classes=None):
    """The lines for the run log `log` (read from `logfile`) of the example folder `example`
    (its params.txt, classes.txt and CSV files), paths as the user gives them from the top
    folder."""
    finals = [r for r in log.reports if r["parts"] is not None]
    if not finals:
        raise UserError("%s holds no final report" % logfile)
    test = finals[-1]
    total = sum(sum(r) for r in test["confusion"])
    rates = runlog.detection_rates(test)

    def name(c):
        return classes.get(c, str(c)) if classes else str(c)

    params = os.path.join(example, "params.txt")
    solution = log.param("solutionFile")
    out = ["", "summary of the run:",
           "  test set %s: hit fraction %.3f (%d of %d); detection %s" % (
               test["file"], test["fraction"], test["hits"], total, ", ".join(
                   "%s %s" % (name(c), "-" if r is None else "%.2f" % r)
                   for c, r in rates.items()))]
    if solution:
        out.append("  classifier: %s" % os.path.join(example, solution))
    else:
        out.append("  classifier: none kept; add \"string solutionFile model.txt\" to %s to "
                   "write it to %s" % (params, os.path.join(example, "model.txt")))
    classes_file = os.path.join(example, "classes.txt")
    named = " --classes " + classes_file if classes else ""
    out.append("  picture of the run: tools/bidgp-plot %s -o %s%s" % (
        logfile, os.path.splitext(logfile)[0] + ".png", named))
    train_csv = os.path.join(example, "iris-train.csv")
    if os.path.exists(train_csv):
        out.append("  next: tools/bidgp-fit %s --test %s -o model (a model folder with "
                   "report.html)" % (train_csv, os.path.join(example, "iris-test.csv")))
    else:
        out.append("  next: tools/bidgp-report %s%s" % (logfile, named))
    return out


def main(argv):
    logfile, example = argv
    log = runlog.read(logfile)
    classes_file = os.path.join(example, "classes.txt")
    classes = data.read_classes(classes_file) if os.path.exists(classes_file) else None
    for line in summary(log, logfile, example, classes):
        print(line)
    return 0


if __name__ == "__main__":
    from .cli import run
    sys.exit(run("make run", lambda: main(sys.argv[1:])))
