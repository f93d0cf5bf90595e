"""`bidgp-fit show`: a model folder's classifier in register notation, with its class names
and the feature names of the training file's header (columns.json)."""
import json
import os
import sys
import tempfile

from . import data, tables
from .fitruns import run

FEATURES_MAGIC = "bidgp-features 1"


def feature_names_text(names):
    """The feature names file of bidgp-show for the names of the features in order (None or
    "" for a feature without one), numbered from 1; None when none has a usable name."""
    lines = ["%d\t%s\n" % (k, name) for k, name in enumerate(names, 1)
             if name and not any(c in name for c in "\t\r\n")]
    return FEATURES_MAGIC + "\n" + "".join(lines) if lines else None


def model_text(model):
    """bidgp-show's text of MODELDIR/model.txt with the folder's class and feature names."""
    cmd = [data.find_binary("bidgp-show"), os.path.join(model, "model.txt"), "--classes",
           os.path.join(model, "classes.txt")]
    text = None
    columns = os.path.join(model, "columns.json")
    if os.path.exists(columns):
        with open(columns, encoding="utf-8") as f:
            text = feature_names_text(tables.model_feature_names(json.load(f)))
    with tempfile.TemporaryDirectory() as tmp:
        if text:
            path = os.path.join(tmp, "features.txt")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            cmd += ["--features", path]
        return run(cmd)


def show(a):
    sys.stdout.write(model_text(os.path.abspath(a.model)))
    return 0
