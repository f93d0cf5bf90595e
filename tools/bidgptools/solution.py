"""Solution files in Python: the one reader (with the checks of the library's reader, so a file
this accepts is one every binary accepts) and the writer of the optional input map and readout.

Layout (versions 1 to 3):
  bidgp-solution VERSION
  numFeatures F
  numEpochs E
  categories K c_1 ... c_K             ascending
  agents A
  ID ACTION BIRTH SIZE BITS...         A lines
  inputs N col_1 ... col_F             version 3, optional: the data's width, each feature's column
  readout K A                          version 3, optional: per class a bias and A weights
  b w_1 ... w_A                        K lines, %.17g
  end A CRC32                          versions 2 and 3: the CRC-32 of every byte before it
Version 3 is written only when an input map or a readout is present; otherwise the text is
version 2's, byte for byte.
"""
import copy
import math
import zlib
from dataclasses import dataclass
from typing import List, Optional, Tuple

from .cli import UserError

MAGIC = "bidgp-solution"
MAX_BYTES = 1 << 30


@dataclass
class Agent:
    id: int
    action: int
    birth: int
    program: List[int]


@dataclass
class Solution:
    num_features: int
    num_epochs: int
    categories: List[int]
    agents: List[Agent]
    # (N, columns): feature j of the programs is column columns[j] of N-column data.
    inputs: Optional[Tuple[int, List[int]]] = None
    # (biases[K], weights[K][A]): the class with the highest bias + weights . bids wins.
    readout: Optional[Tuple[List[float], List[List[float]]]] = None
    version: int = 2

    def actions(self):
        return [a.action for a in self.agents]

    def missing(self):
        """The classes without an agent, in the order of the categories."""
        have = set(self.actions())
        return [c for c in self.categories if c not in have]


def _bad(path, why="bad solution file"):
    raise UserError("%s: %s" % (path, why))


INT_MAX = 2 ** 31 - 1


def _sealed_words(text, path):
    """The version and the words of the file's body: for versions 2 and 3 the end line is
    checked (its CRC over everything before it) and left out; also the agent count it names."""
    words = text.split()
    if not words or words[0] != MAGIC:
        _bad(path, "not a solution file")
    if len(words) < 2 or words[1] not in ("1", "2", "3"):
        _bad(path, "unknown solution file version")
    version = int(words[1])
    if version == 1:
        return version, words[2:], None
    if not text.endswith("\n") or len(text) < 2:
        _bad(path, "solution file cut short")
    start = text.rfind("\n", 0, len(text) - 1) + 1
    last = text[start:-1].split()
    if (len(last) != 3 or last[0] != "end" or not _is_int(last[1]) or len(last[2]) != 8
            or any(ch not in "0123456789abcdefABCDEF" for ch in last[2])):
        _bad(path, "solution file cut short")
    if int(last[2], 16) != zlib.crc32(text[:start].encode()) & 0xffffffff:
        _bad(path, "solution file damaged")
    return version, text[:start].split()[2:], int(last[1])


class _Words:
    """The body's words in turn; anything missing or malformed is a bad solution file."""

    def __init__(self, words, path):
        self.it, self.path = iter(words), path

    def next(self):
        return next(self.it, None)

    def word(self):
        w = self.next()
        if w is None:
            _bad(self.path)
        return w

    def number(self, lo=None, hi=None):
        w = self.word()
        if not _is_int(w):
            _bad(self.path)
        v = int(w)
        if (lo is not None and v < lo) or (hi is not None and v > hi):
            _bad(self.path)
        return v

    def real(self):
        try:
            v = float(self.word())
        except ValueError:
            _bad(self.path)
        if not math.isfinite(v):
            _bad(self.path)
        return v

    def expect(self, w):
        if self.word() != w:
            _bad(self.path)


def _agents(r, cats, n):
    agents, ids = [], set()
    for _ in range(n):
        aid, action, birth, size = r.number(0), r.number(), r.number(), r.number(0, INT_MAX)
        if aid in ids:
            _bad(r.path, "repeated agent id")
        ids.add(aid)
        if action not in cats:
            _bad(r.path)
        agents.append(Agent(aid, action, birth,
                            [r.number(0, (1 << 13) - 1) for _ in range(size)]))
    return agents


def _extras(r, sol):
    """Version 3's input map and readout, in that order, at least one of them."""
    w = r.next()
    if w == "inputs":
        width = r.number(1, INT_MAX)
        cols = [r.number(0, width - 1) for _ in range(sol.num_features)]
        if len(set(cols)) != len(cols):
            _bad(r.path)
        sol.inputs = (width, cols)
        w = r.next()
    if w == "readout":
        if r.number() != len(sol.categories) or r.number() != len(sol.agents):
            _bad(r.path)
        biases, weights = [], []
        for _ in sol.categories:
            biases.append(r.real())
            weights.append([r.real() for _ in sol.agents])
        sol.readout = (biases, weights)
        w = r.next()
    if w is not None or (sol.inputs is None and sol.readout is None):
        _bad(r.path)


def parse(text, path="solution file"):
    """A Solution from a solution file's text; any fault raises UserError naming `path`."""
    version, words, end_agents = _sealed_words(text, path)
    r = _Words(words, path)
    r.expect("numFeatures")
    nfeat = r.number(1, INT_MAX)
    r.expect("numEpochs")
    epochs = r.number()
    r.expect("categories")
    cats = [r.number() for _ in range(r.number(0, INT_MAX))]
    if any(b <= a for a, b in zip(cats, cats[1:])):
        _bad(path)
    r.expect("agents")
    n = r.number(0, INT_MAX)
    if end_agents is not None and n != end_agents:
        _bad(path)
    sol = Solution(nfeat, epochs, cats, _agents(r, cats, n), version=version)
    if version == 3:
        _extras(r, sol)
    elif r.next() is not None:
        _bad(path)
    return sol


def read(path):
    try:
        with open(path, "rb") as f:
            raw = f.read(MAX_BYTES + 1)
    except OSError as err:
        raise UserError("cannot read %s: %s" % (path, err.strerror or err))
    if len(raw) > MAX_BYTES:
        _bad(path)
    try:
        text = raw.decode("ascii")
    except UnicodeDecodeError:
        _bad(path, "not a solution file" if not raw.startswith(MAGIC.encode()) else
             "bad solution file")
    return parse(text, path)


def text(sol):
    """The solution file's text: version 2 unless an input map or a readout is present."""
    v3 = sol.inputs is not None or sol.readout is not None
    lines = ["%s %d" % (MAGIC, 3 if v3 else 2), "numFeatures %d" % sol.num_features,
             "numEpochs %d" % sol.num_epochs,
             "categories %d%s" % (len(sol.categories), "".join(" %d" % c for c in sol.categories)),
             "agents %d" % len(sol.agents)]
    for a in sol.agents:
        lines.append("%d %d %d %d%s" % (a.id, a.action, a.birth, len(a.program),
                                        "".join(" %d" % b for b in a.program)))
    if sol.inputs is not None:
        width, cols = sol.inputs
        lines.append("inputs %d%s" % (width, "".join(" %d" % c for c in cols)))
    if sol.readout is not None:
        biases, weights = sol.readout
        lines.append("readout %d %d" % (len(sol.categories), len(sol.agents)))
        for b, row in zip(biases, weights):
            lines.append(" ".join("%.17g" % v for v in [b] + list(row)))
    body = "\n".join(lines) + "\n"
    return body + "end %d %08x\n" % (len(sol.agents), zlib.crc32(body.encode()) & 0xffffffff)


def subset(sol, keep):
    """A copy of sol with only the agents at indices `keep` (a readout's weights with them)."""
    out = copy.deepcopy(sol)
    out.agents = [sol.agents[i] for i in keep]
    if sol.readout is not None:
        out.readout = (list(sol.readout[0]), [[w[i] for i in keep] for w in sol.readout[1]])
    return out


def _is_int(w):
    return w.lstrip("-").isdigit() and w.isascii()


def solution_actions(path):
    sol = read(path)
    return sol.categories, sol.actions()


def missing_classes(path):
    return read(path).missing()
