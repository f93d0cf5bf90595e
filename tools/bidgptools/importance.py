"""Which features a model needs: the drop in its balanced accuracy when one feature's values
are shuffled among the patterns (permutation importance), measured by bidgp-predict on a
sample of a pattern file, in one call for every feature and repeat.

Features that no effective instruction of any agent reads cannot change a bid: they are not
measured and count 0. The sample, the repeats and the shuffles are fixed by `seed`, so the same
model and data give the same figures.
"""
import os
import random
import statistics
import subprocess
import tempfile
import time

from . import data, programs, scale
from .cli import UserError

SAMPLE = 2000           # patterns measured, at most
EVALUATIONS = 60000     # patterns predicted in all, at most (the sample shrinks to keep to it)
MIN_SAMPLE = 200        # ... but not below this
REPEATS = 3             # shuffles per feature, at most; fewer when they would pass EVALUATIONS
SEED = 1


def columns_read(sol):
    """The data columns (from 0) that some agent's effective instructions read."""
    read = set()
    for a in sol.agents:
        read.update(programs.features_read(a.program, sol.num_features))
    if sol.inputs is not None:
        return sorted(sol.inputs[1][k] for k in read)
    return sorted(read)


def balanced(labels, predicted):
    """The mean over the classes present of the share of their patterns named rightly."""
    hits, counts = {}, {}
    for y, p in zip(labels, predicted):
        counts[y] = counts.get(y, 0) + 1
        hits[y] = hits.get(y, 0) + (y == p)
    return statistics.mean(hits[c] / counts[c] for c in counts) if counts else 0.0


def _predict(model_file, write_rows, n):
    """The class bidgp-predict names for each of the `n` rows (features only) that
    write_rows(file) writes."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "patterns.txt")
        with open(path, "w") as f:
            write_rows(f)
        r = subprocess.run([data.find_binary("bidgp-predict"), model_file, path, str(n),
                            "--no-labels"], capture_output=True, text=True)
    if r.returncode != 0:
        said = (r.stderr or r.stdout).strip().splitlines()
        raise UserError("bidgp-predict failed: %s" % (said[-1] if said else r.returncode))
    out = [int(line.split()[1]) for line in r.stdout.splitlines() if line.strip()]
    if len(out) != n:
        raise UserError("bidgp-predict answered %d of %d patterns" % (len(out), n))
    return out


def measure(model_file, sol, patterns_file, width, seed=SEED):
    """{"columns": {column: (mean drop, [drop per repeat])}, "base": balanced accuracy of the
    sample, "sample": its size, "of": the file's patterns, "repeats", "seconds", "unread":
    columns no agent reads}."""
    started = time.time()
    pats = scale.read_patterns(patterns_file, width)
    cols = columns_read(sol)
    rng = random.Random(seed)
    size = min(len(pats), SAMPLE, max(MIN_SAMPLE, EVALUATIONS // max(1, len(cols))))
    chosen = sorted(rng.sample(range(len(pats)), size))
    texts = [["%.17g" % v for v in pats[i][0]] for i in chosen]
    labels = [int(pats[i][1]) for i in chosen]
    total = len(pats)
    del pats
    repeats = max(1, min(REPEATS, EVALUATIONS // max(1, size * len(cols))))
    # Each repeat shuffles every read column with its own draw, in a fixed order.
    order = [(rep, c) for rep in range(repeats) for c in cols]
    shuffles = []
    for _ in order:
        perm = list(range(size))
        rng.shuffle(perm)
        shuffles.append(perm)

    def write_rows(f):
        for t in texts:
            f.write(" ".join(t) + "\n")
        for (_, c), perm in zip(order, shuffles):
            for i, t in enumerate(texts):
                f.write(" ".join(t[:c] + [texts[perm[i]][c]] + t[c + 1:]) + "\n")

    n = size * (1 + len(order))
    predicted = _predict(model_file, write_rows, n) if size else []
    base = balanced(labels, predicted[:size])
    drops = {c: [] for c in cols}
    for k, (_, c) in enumerate(order):
        drops[c].append(base - balanced(labels, predicted[size * (k + 1):size * (k + 2)]))
    return {"columns": {c: (statistics.mean(d), d) for c, d in drops.items()}, "base": base,
            "sample": size, "of": total, "repeats": repeats,
            "unread": [c for c in range(width) if c not in drops],
            "seconds": time.time() - started}
