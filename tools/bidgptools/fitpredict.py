"""`bidgp-fit predict`: a model folder applied to new data."""
import os
import sys

from . import data, fileout, scale
from .cli import UserError
from .fit import import_data, is_csv, read_classes
from .fitruns import run

def predict(a):
    model = os.path.abspath(a.model)
    names = read_classes(os.path.join(model, "classes.txt"))
    lo, hi, low, high = scale.read_ranges(os.path.join(model, "ranges.txt"))
    nfeat = len(lo)
    tmp = os.path.join(model, "data", "predict.raw")
    if is_csv(a.data):
        import_data(a.data, tmp, None, os.path.join(model, "classes.txt"), nfeat)
        pats = scale.read_patterns(tmp, nfeat)
    else:
        with open(a.data) as f:
            tokens = f.read().split()
        width = nfeat + (0 if a.no_labels else 1)
        if not tokens or len(tokens) % width:
            raise UserError("%s: not patterns of %d features%s" % (
                a.data, nfeat, "" if a.no_labels else " and a label"))
        pats = [([float(t) for t in tokens[i:i + nfeat]], "0")
                for i in range(0, len(tokens), width)]
    scaled = os.path.join(model, "data", "predict.txt")
    # Features only: the predictions are asked for with --no-labels.
    scale.write_patterns(scaled, [(f, None) for f, _ in scale.apply(pats, lo, hi, low, high)[0]])
    out = run([data.find_binary("bidgp-predict"), "model.txt", "data/predict.txt", str(len(pats)),
               "--no-labels"], cwd=model)
    rows = ["class"]
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            rows.append(str(names.get(int(parts[1]), parts[1])))
    text = "\n".join(rows) + "\n"
    if a.output:
        fileout.write_text(a.output, text, inputs=[a.data])
    else:
        sys.stdout.write(text)
    return 0
