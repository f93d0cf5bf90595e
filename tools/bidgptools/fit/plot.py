"""The picture of a fit: the training curves of the seed the model comes from, and the
model's own confusion matrices (the pruned seed or the ensemble, as measured on the training
and the test set), with class names and the user's file names."""
import os
import sys

from .. import fileout, runlog
from ..cli import UserError


def preload():
    """Loads matplotlib ahead of the picture, so that the process forked to draw it starts
    with it in place (without matplotlib, draw says so)."""
    from .. import plot  # noqa: F401


def draw(model, run, names, chosen, sets, out="plot.png"):
    """Writes MODELDIR/`out` and returns its name, or None when there is nothing to draw.
    `run` names the seed's run in runs/, `sets` holds (caption, the user's file, measure) per
    data set: measure is runs.report's result for model.txt (None: no such set)."""
    log_path = os.path.join(model, "runs", run + ".log")
    log = runlog.read(log_path, runlog.SKIPPABLE)
    reports = []
    for caption, user_file, measure in sets:
        if measure is not None:
            rep = dict(measure, file=os.path.basename(user_file))
            reports.append((rep, "model (%s), %s" % (chosen, caption)))
    p = log.param
    shown = {p("trainDataFile"): os.path.basename(sets[0][1])}
    if len(sets) > 1 and sets[1][2] is not None:
        shown[p("testDataFile")] = os.path.basename(sets[1][1])
    path = os.path.join(model, out)
    try:
        from .. import plot  # matplotlib loads here, once there is something to draw
        picture = plot.plot(log, path, names, models=reports, shown=shown)
    except (UserError, OSError, ValueError, ImportError) as err:
        # A picture that cannot be made (no matplotlib): said, and the fit goes on.
        print("bidgp-fit: warning: no %s: %s" % (out, err), file=sys.stderr)
        return None
    # A picture that cannot be written (a full disk) fails the fit: the model is not put in
    # place without it.
    fileout.write_bytes(path, picture, [log_path])
    return out
