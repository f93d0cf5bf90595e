"""The readout: a multinomial logistic regression over every agent's bid, learned on the training
set, that names the class instead of the highest bid. Its regularisation and class weighting are
chosen by stratified cross-validation on the training set; the score of a choice is the mean of
accuracy and balanced accuracy, so that neither large nor small classes are given up."""
import numpy as np

# The settings tried: inverse regularisation strengths, and (for a set whose classes differ in
# size) weighting the classes by the inverse of their size.
STRENGTHS = (1.0, 10.0)
WEIGHTS = (None, "balanced")
# Cross-validation folds, the most patterns its setting is chosen on, and the most the chosen
# readout is then learned on (stratified samples of a large set: each fit costs time in the
# patterns, agents and classes; Shuttle's training accuracy rose from 0.9996 to 0.9999 with
# 20,000 instead of 6,000, a fit of 20,000 x 355 agents x 7 classes taking about a minute, so
# a larger sample is taken only within that product).
FOLDS = 3
MAX_CHOICE_PATTERNS = 6000
MAX_FIT_PATTERNS = 20000
MAX_FIT_WORK = 20000 * 360 * 7


# The most work (training patterns x agents x classes) of one fit while the setting is chosen:
# with many classes and thousands of agents a fit would take many minutes (26 classes, 927
# agents, 2,000 patterns: about a minute), so the readout then reads the agents whose bids vary
# most on the sample, as many as fit this work (Shuttle's folds, 4,000 x 360 x 7, stay within).
MAX_CHOICE_WORK = 20_000_000


def agents_within(patterns, classes):
    """The most agents a readout of this many classes reads while its setting is chosen on
    folds of `patterns` patterns."""
    train = patterns - patterns // FOLDS
    return max(classes, MAX_CHOICE_WORK // max(1, train * classes))


def varied(B, limit):
    """The columns (agents) of bids B to keep: all when there are at most `limit`, else the
    `limit` whose bids vary most over the patterns (the earlier agent on a tie), in their
    order."""
    B = np.asarray(B, dtype=float)
    if B.shape[1] <= limit:
        return list(range(B.shape[1]))
    spread = B.std(axis=0)
    order = sorted(range(B.shape[1]), key=lambda a: (-spread[a], a))
    return sorted(order[:limit])


def fit_patterns(agents, classes):
    """The most patterns the chosen readout is learned on, for this many agents and classes."""
    return max(MAX_CHOICE_PATTERNS, min(MAX_FIT_PATTERNS, MAX_FIT_WORK // max(1, agents * classes)))


def choices(y):
    """The (C, class weight) settings worth trying for labels y."""
    counts = np.unique(np.asarray(y), return_counts=True)[1]
    weights = WEIGHTS if counts.max() >= 1.5 * counts.min() else WEIGHTS[:1]
    return [(c, w) for w in weights for c in STRENGTHS]


def score(y, pred):
    """Mean of accuracy and balanced accuracy (the mean detection rate over y's classes)."""
    y, pred = np.asarray(y), np.asarray(pred)
    det = [np.mean(pred[y == c] == c) for c in np.unique(y)]
    return (np.mean(pred == y) + np.mean(det)) / 2


def _model(c, weight):
    from sklearn.linear_model import LogisticRegression
    return LogisticRegression(C=c, class_weight=weight, max_iter=2000)


def sample(y, limit, seed=0):
    """Indices of a stratified sample of at most about `limit` patterns (all when there are
    fewer), in ascending order; a small class keeps all its patterns, up to limit / (2K)."""
    y = np.asarray(y)
    if len(y) <= limit:
        return np.arange(len(y))
    rng = np.random.RandomState(seed)
    classes = np.unique(y)
    keep = []
    for c in classes:
        idx = np.flatnonzero(y == c)
        k = max(int(round(limit * len(idx) / len(y))), min(len(idx), limit // (2 * len(classes))))
        keep.extend(rng.choice(idx, min(k, len(idx)), replace=False))
    return np.sort(np.array(keep))


def folds(y, seed=0):
    """Stratified folds of labels y as (train, held-out) index pairs; none when a class has a
    single pattern (nothing to hold out)."""
    from sklearn.model_selection import StratifiedKFold
    y = np.asarray(y)
    smallest = min(np.sum(y == c) for c in np.unique(y))
    if smallest < 2:
        return []
    k = max(2, min(FOLDS, smallest))
    return list(StratifiedKFold(k, shuffle=True, random_state=seed).split(np.zeros(len(y)), y))


def _fitted(choice, B, y):
    import warnings
    from sklearn.exceptions import ConvergenceWarning
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        return _model(*choice).fit(B, y)


def choose(B, y, splits, threads=None):
    """The setting (C, class weight) with the best cross-validated score on bids B (patterns x
    agents) and labels y over `splits`, and that score (-inf without splits). The fits run
    through `threads.map` (threadshare.Threads: the linear algebra releases the interpreter's
    lock), else one after another."""
    y = np.asarray(y)
    tried = choices(y)
    if not splits:
        return tried[0], float("-inf")
    tasks = [(c, f) for c in range(len(tried)) for f in range(len(splits))]
    fitted = lambda t: _fitted(tried[t[0]], B[splits[t[1]][0]], y[splits[t[1]][0]])
    models = threads.map(fitted, tasks) if threads else [fitted(t) for t in tasks]
    best = None
    for c, choice in enumerate(tried):
        pred = np.empty_like(y)
        for f, (_, held) in enumerate(splits):
            pred[held] = models[c * len(splits) + f].predict(B[held])
        s = score(y, pred)
        if best is None or s > best[1] + 1e-12:
            best = (choice, s)
    return best


def fit(B, y, categories, choice):
    """The readout learned on all of B and y: (biases[K], weights[K][A]) in the order of
    `categories` (ascending), as the solution file holds them."""
    m = _fitted(choice, B, np.asarray(y))
    classes = [int(c) for c in m.classes_]
    coef, icpt = np.asarray(m.coef_, dtype=float), np.asarray(m.intercept_, dtype=float)
    if len(classes) == 2:  # one row: the second class's score against 0 for the first
        coef = np.vstack([np.zeros_like(coef[0]), coef[0]])
        icpt = np.array([0.0, icpt[0]])
    # Every class is among the patterns it learns on (the sample keeps every class).
    rows = [classes.index(c) for c in categories]
    return [float(icpt[i]) for i in rows], [[float(w) for w in coef[i]] for i in rows]

