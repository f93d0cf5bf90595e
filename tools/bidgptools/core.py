"""The library's own engine module, bidgp._core, for the tools: the solution file's reader and
writer, the files' number grammar and the readout's score come from it, so that the tools read
every file as the binaries do.

It is found where the binaries are (data.find_binary): a build tree holds it in python/bidgp/
beside them, an install (`make install`) in PREFIX/lib/bidgp/bidgp/ beside the tools' package;
failing those, a `bidgp` package the interpreter already finds (pip). It is loaded on first use,
so the tools' --help and the commands that read no model work without it."""
import glob
import math
import os
import re
import sys

from .cli import UserError

_module = None


def _folders():
    """Folders that may hold the package bidgp with its _core, nearest to the binaries first."""
    from . import data
    try:
        bindir = os.path.dirname(data.find_binary("bidgp"))
    except UserError:
        bindir = None
    out = []
    if bindir:
        out += [os.path.join(bindir, "python"),
                os.path.join(os.path.dirname(bindir), "lib", "bidgp")]
    # Beside the tools' package: an install, or the copy in a build tree's python/.
    out.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    return out


def module():
    """bidgp._core; UserError when no build or install holds it."""
    global _module
    if _module is not None:
        return _module
    if "bidgp._core" not in sys.modules:
        for folder in _folders():
            if glob.glob(os.path.join(folder, "bidgp", "_core*.so")):
                if folder not in sys.path:
                    sys.path.insert(0, folder)
                break
    try:
        from bidgp import _core
    except ImportError as err:
        raise UserError("cannot load the engine module bidgp._core (%s): build it (make build) "
                        "or set BIDGP_BIN_DIR to a build folder" % err)
    _module = _core
    return _core


# A plain decimal word (ASCII digits, a point, an exponent), the common case of a data file:
# the library takes every such word, and float() rounds it to the double strtod gives.
_PLAIN = re.compile(r"[-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?")


# A row of plain decimal words, each as _PLAIN reads, joined by single blanks.
_PLAIN_ROW = re.compile(r"%s(?: %s)*" % (_PLAIN.pattern, _PLAIN.pattern))


def reals(words):
    """The values of `words` when each reads as real() reads it with no fault (and each is a
    plain decimal word), else None: a row of a data file read at once, its words' faults left
    to real()."""
    if words and _PLAIN_ROW.fullmatch(" ".join(words)):
        values = list(map(float, words))
        if all(map(math.isfinite, values)):
            return values
    return None


def real(word):
    """(fault, value) of `word` read as the files' real (the library's read_real): fault ""
    for a finite number, else "not a number", "not finite" or "out of range". Plain decimal
    words are read here, a call into the library costing twenty times float()'s; the library
    decides every other word."""
    if _PLAIN.fullmatch(word):
        x = float(word)
        if math.isfinite(x):
            return "", x
    return module().read_real(word)
