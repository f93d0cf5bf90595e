"""Solution files in Python: the library's own reader and writer (through the engine module,
core.py), so that a file the tools accept is one every binary accepts, byte for byte the same
text both ways. The layout is the library's (src/evolution/solution.h); a classifier here is
the engine's Solution: categories, agents, inputs(), readout(), missing(), text(), subset()."""
from collections import namedtuple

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


Agent = namedtuple("Agent", "id action birth program")
Plain = namedtuple("Plain", "num_features num_epochs categories agents inputs readout")


def plain(sol):
    """A read-only view of the engine's Solution in plain Python values, for code that walks
    the programs (the report, the programs' text): agents as Agent, the input map as
    (width, columns) and the readout as (biases, weights), each None when absent."""
    inputs, readout = sol.inputs(), sol.readout()
    return Plain(
        int(sol.num_features), int(sol.num_epochs), [int(c) for c in sol.categories],
        [Agent(int(i), int(a), int(b), [int(x) for x in p]) for i, a, b, p in sol.agents],
        None if inputs is None else (int(inputs[0]), [int(c) for c in inputs[1]]),
        None if readout is None else ([float(b) for b in readout[0]],
                                      [[float(w) for w in row] for row in readout[1]]))


def winners(sol, X, threads=1):
    """The class the classifier names for each row of X (features only, the classifier's data
    width), as bidgp-predict names it: the engine's own prediction."""
    try:
        return [int(a) for a in sol.predict(X, threads)[0]]
    except ValueError as err:
        raise UserError("%s" % err)


def subset(sol, keep):
    """A copy of sol with only the agents at indices `keep` (a readout's weights with them)."""
    return sol.subset(list(keep))


def solution_actions(path):
    sol = read(path)
    return list(sol.categories), [int(a) for a in sol.agent_actions]


def missing_classes(path):
    return read(path).missing()
