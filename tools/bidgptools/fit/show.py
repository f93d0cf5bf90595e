"""`bidgp-fit show`: a model folder's classifier in register notation, with its class names
and the feature names of the training file's header (columns.json). The folder is read as
predict reads it (modeldir.Reader: whole, bounded, regular files only); bidgp-show reads
private copies, and its messages name the folder's files."""
import os
import sys
import tempfile

from .. import data, modeldir, tables
from ..cli import UserError
from .runs import run

FEATURES_MAGIC = "bidgp-features 1"


def feature_names_text(names):
    """The feature names file of bidgp-show for the names of the features in order (None or
    "" for a feature without one), numbered from 1; None when none has a usable name."""
    lines = ["%d\t%s\n" % (k, name) for k, name in enumerate(names, 1)
             if name and not any(c in name for c in "\t\r\n")]
    return FEATURES_MAGIC + "\n" + "".join(lines) if lines else None


def model_text(model):
    """bidgp-show's text of MODELDIR/model.txt with the folder's class and feature names."""
    from .predict import columns_record  # predict's reader of the record
    if not os.path.isdir(model) and not modeldir.recover(model):
        raise UserError("%s is not a model folder of bidgp-fit: %s" % (
            model, "no such folder" if not os.path.lexists(model) else "not a folder"))
    with tempfile.TemporaryDirectory(prefix="bidgp-show.") as tmp:
        with modeldir.Reader(model) as r:
            if not r.exists("model.txt"):
                raise UserError("%s is not a model folder of bidgp-fit: it has no model.txt"
                                % model)
            copies = {}
            for name in ("model.txt", "classes.txt"):
                if r.exists(name):
                    copies[name] = os.path.join(tmp, name)
                    with open(copies[name], "wb") as f:
                        f.write(r.read(name))
            cols = columns_record(r, model)
        cmd = [data.find_binary("bidgp-show"), copies["model.txt"]]
        if "classes.txt" in copies:
            cmd += ["--classes", copies["classes.txt"]]
        text = feature_names_text(tables.model_feature_names(cols) if cols else [])
        if text:
            path = os.path.join(tmp, "features.txt")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            cmd += ["--features", path]
        try:
            return run(cmd)
        except UserError as err:
            raise UserError(str(err).replace(tmp + os.sep, model + os.sep))


def show(a):
    sys.stdout.write(model_text(a.model))
    return 0
