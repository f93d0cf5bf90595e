"""Solution files in Python: the library's own reader and writer (through the engine module,
core.py), so that a file the tools accept is one every binary accepts, byte for byte the same
text both ways. The layout is the library's (src/evolution/solution.h); a classifier here is
the engine's Solution: categories, agents, inputs(), readout(), missing(), text(), subset()."""
from . import core
from .cli import UserError

MAX_BYTES = 1 << 30


def parse(text, path="solution file"):
    """The classifier of a solution file's text (str or bytes); any fault raises UserError
    naming `path` with the reader's words."""
    try:
        return core.module().Solution.from_text(text)
    except ValueError as err:
        raise UserError("%s: %s" % (path, err))


def read(path):
    try:
        with open(path, "rb") as f:
            raw = f.read(MAX_BYTES + 1)
    except OSError as err:
        raise UserError("cannot read %s: %s" % (path, err.strerror or err))
    return parse(raw, path)


def of(num_features, num_epochs, categories, agents):
    """A classifier of its parts, agents as (id, action, birth epoch, instructions)."""
    try:
        return core.module().Solution.of(num_features, num_epochs, categories, agents)
    except ValueError as err:
        raise UserError("%s" % err)


def text(sol):
    """The solution file's text: version 2 unless an input map or a readout is present."""
    return sol.text()


def subset(sol, keep):
    """A copy of sol with only the agents at indices `keep` (a readout's weights with them)."""
    return sol.subset(list(keep))


def solution_actions(path):
    sol = read(path)
    return list(sol.categories), [int(a) for a in sol.agent_actions]


def missing_classes(path):
    return read(path).missing()
