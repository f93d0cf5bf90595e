"""Which features a model needs: the drop in its balanced accuracy when one feature's values
are shuffled among the patterns (permutation importance), measured on a sample of a pattern file
by the engine's prediction (as bidgp-predict predicts), a few shuffled copies a call, on
`threads` threads.

Features that no effective instruction of any agent reads cannot change a bid: they are not
measured and count 0. The sample, the repeats and the shuffles are fixed by `seed`, so the same
model and data give the same figures.
"""
import random
import statistics
import time

import numpy as np

from . import programs, scale, solution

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


# The most rows predicted in one call: the shuffled copies go a few at a time, so that they are
# never all in memory at once.
CHUNK_ROWS = 8192


def measure(model_file, sol, patterns_file, width, seed=SEED, threads=1, patterns=None):
    """{"columns": {column: (mean drop, [drop per repeat])}, "base": balanced accuracy of the
    sample, "sample": its size, "of": the file's patterns, "repeats", "seconds", "unread":
    columns no agent reads}. `patterns` ((features, label) pairs), when the caller holds the
    file's patterns as it reads them, spare reading it."""
    started = time.time()
    pats = patterns if patterns is not None else scale.read_patterns(patterns_file, width)
    cols = columns_read(sol)
    rng = random.Random(seed)
    size = min(len(pats), SAMPLE, max(MIN_SAMPLE, EVALUATIONS // max(1, len(cols))))
    chosen = sorted(rng.sample(range(len(pats)), size))
    X = np.array([pats[i][0] for i in chosen], dtype=np.float64).reshape(size, width)
    labels = [int(pats[i][1]) for i in chosen]
    total = len(pats)
    del pats
    repeats = max(1, min(REPEATS, EVALUATIONS // max(1, size * len(cols))))
    # Each repeat shuffles every read column with its own draw, in a fixed order.
    order = [(rep, c) for rep in range(repeats) for c in cols]
    model = solution.read(model_file)
    predicted, blocks = [], [X]
    for _, c in order:
        perm = list(range(size))
        rng.shuffle(perm)
        block = X.copy()
        block[:, c] = X[perm, c]
        blocks.append(block)
        if size and len(blocks) * size >= CHUNK_ROWS:
            predicted += solution.winners(model, np.concatenate(blocks), threads)
            blocks = []
    if size and blocks:
        predicted += solution.winners(model, np.concatenate(blocks), threads)
    base = balanced(labels, predicted[:size])
    drops = {c: [] for c in cols}
    for k, (_, c) in enumerate(order):
        drops[c].append(base - balanced(labels, predicted[size * (k + 1):size * (k + 2)]))
    return {"columns": {c: (statistics.mean(d), d) for c, d in drops.items()}, "base": base,
            "sample": size, "of": total, "repeats": repeats,
            "unread": [c for c in range(width) if c not in drops],
            "seconds": time.time() - started}
