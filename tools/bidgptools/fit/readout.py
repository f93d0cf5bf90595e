"""The readout: a multinomial logistic regression over every agent's bid, learned on the training
set, that names the class instead of the highest bid. Its regularisation and class weighting are
chosen by stratified cross-validation on the training set; the score of a choice is the mean of
accuracy and balanced accuracy, so that neither large nor small classes are given up."""
import threading
import time
from concurrent.futures import Future
from typing import NamedTuple, Optional

import numpy as np

from . import threadshare
from .rule import mean_score

# The settings tried: inverse regularisation strengths, and (for a set whose classes differ in
# size) weighting the classes by the inverse of their size.
STRENGTHS = (1.0, 10.0)
WEIGHTS = (None, "balanced")
# Cross-validation folds.
FOLDS = 3


class Limits(NamedTuple):
    """How much data the readout reads. `choice_patterns`: the most patterns its setting is
    chosen on (a stratified sample of a large set). `choice_work`: the most work (training
    patterns x agents x classes) of one fit while the setting is chosen: with many classes and
    thousands of agents a fit would take many minutes, so the readout then reads the agents
    whose bids vary most on the sample, as many as fit this work. `fit_patterns`, `fit_work`:
    the most patterns the chosen readout is then learned on, and within what product of
    patterns, agents and classes. `prune_patterns`: the most patterns the runs are pruned on
    (None: all of them)."""
    choice_patterns: int
    choice_work: int
    fit_patterns: int
    fit_work: int
    prune_patterns: Optional[int] = None


# Each fit costs time in the patterns, agents and classes. Shuttle's training accuracy rose
# from 0.9996 to 0.9999 with 20,000 patterns instead of 6,000, a fit of 20,000 x 355 agents x 7
# classes taking about a minute, so a larger sample is taken only within that product. 26
# classes, 927 agents and 2,000 patterns took about a minute a fit; Shuttle's folds, 4,000 x
# 360 x 7, stay within the choice's work.
LIMITS = Limits(choice_patterns=6000, choice_work=20_000_000, fit_patterns=20000,
                fit_work=20000 * 360 * 7)
# Below these a time budget takes no less: the fewest patterns the choice's sample keeps, and
# the least share of the limits.
MIN_CHOICE_PATTERNS = 1000
MIN_SHARE = 0.05


def agents_within(patterns, classes, limits=LIMITS):
    """The most agents a readout of this many classes reads while its setting is chosen on
    folds of `patterns` patterns."""
    train = patterns - patterns // FOLDS
    return max(classes, limits.choice_work // max(1, train * classes))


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


def fit_patterns(agents, classes, limits=LIMITS):
    """The most patterns the chosen readout is learned on, for this many agents and classes."""
    return max(limits.choice_patterns,
               min(limits.fit_patterns, limits.fit_work // max(1, agents * classes)))


# The readout's seconds (its path, settings and final fit, at -j 8 on this machine) per
# pattern of its choice's sample, class and agent read: 4.2e-7 to 4.5e-7 on the stand-ins of
# 26 and 6 classes and on mushroom at the full samples, 1.8e-7 on Shuttle, whose classes are
# easy, and more on larger shares of them (the 26-class stand-in's readout took 13.4 s for a
# 10 s share by 4.5e-7, its final fit learning on 14,580 patterns). So a larger figure, with
# which budgets of 8 and 20 s on it took 8.9 and 19.3 s (docs/fit.md). With fewer jobs it
# takes longer: at -j 2 the stand-ins' readouts took 2.4 and 1.7 times as long, about what a
# third of the work spread over the jobs and the rest not gives.
SECONDS_PER_READ = 6e-7
MEASURED_JOBS = 8
SPREAD_PART = 1 / 3


def readout_seconds(patterns, classes, agents, limits=LIMITS, jobs=MEASURED_JOBS):
    """About how long the readout of `agents` agents over `patterns` training patterns of
    `classes` classes takes within `limits`, on `jobs` threads."""
    m = min(patterns, limits.choice_patterns)
    spread = 1 - SPREAD_PART + SPREAD_PART * MEASURED_JOBS / max(1, min(jobs, MEASURED_JOBS))
    return SECONDS_PER_READ * m * classes * min(agents, agents_within(m, classes, limits)) * \
        spread


# The final fit's patterns and work are scaled by the square root of the choice's share: it
# is a small part of the readout's time (0.8 s of 3.1 s on the 26-class stand-in at the
# default budget), and its patterns are what the readout learns from. On a held-out quarter of
# that stand-in's training set (base seeds 1, 101, 201) it went from 0.656 to 0.682, the fits
# from 7.4 s to 8.9 s on average (docs/fit.md).
FINAL_POWER = 0.5


def scaled(share, limits=LIMITS):
    """`limits` with the choice's patterns and work times `share`, the final fit's times
    share ** FINAL_POWER, the runs pruned on as many patterns as the choice's sample (at least
    MIN_CHOICE_PATTERNS patterns)."""
    choice = max(MIN_CHOICE_PATTERNS, int(limits.choice_patterns * share))
    final = share ** FINAL_POWER
    return Limits(choice, max(1, int(limits.choice_work * share)),
                  max(choice, int(limits.fit_patterns * final)),
                  max(1, int(limits.fit_work * final)), choice)


def within(seconds, patterns, classes, agents, jobs=MEASURED_JOBS):
    """The limits of a readout that takes about `seconds` at most on `jobs` threads: LIMITS
    where they do, else LIMITS scaled by the largest share (in steps of a tenth of itself,
    down to MIN_SHARE) whose estimate does; and that share (1 for LIMITS)."""
    if readout_seconds(patterns, classes, agents, LIMITS, jobs) <= seconds:
        return LIMITS, 1.0
    share = 1.0
    while share > MIN_SHARE:
        share = max(MIN_SHARE, share * 0.9)
        if readout_seconds(patterns, classes, agents, scaled(share), jobs) <= seconds:
            break
    return scaled(share), share


def choices(y):
    """The (C, class weight) settings worth trying for labels y."""
    counts = np.unique(np.asarray(y), return_counts=True)[1]
    weights = WEIGHTS if counts.max() >= 1.5 * counts.min() else WEIGHTS[:1]
    return [(c, w) for w in weights for c in STRENGTHS]


def score(y, pred):
    """Mean of accuracy and balanced accuracy (the mean detection rate over y's classes)."""
    y, pred = np.asarray(y), np.asarray(pred)
    det = [np.mean(pred[y == c] == c) for c in np.unique(y)]
    return mean_score(np.mean(pred == y), np.mean(det))


# The solver stops once no weight's gradient of the mean log loss over the patterns exceeds
# this. scikit-learn's L-BFGS measures the summed loss, whose gradient grows with the
# patterns, so its tolerance is this times their number: a fixed one asked far more of large
# sets than of small ones, for iterations that left the choices as they were (docs/fit.md).
TOL_PER_PATTERN = 2e-5


def _model(c, weight, patterns):
    from sklearn.linear_model import LogisticRegression
    return LogisticRegression(C=c, class_weight=weight, max_iter=2000,
                              tol=TOL_PER_PATTERN * patterns)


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


def _fitted(choice, B, y, init=None):
    """The readout of `choice` learned on B and y; `init` (coefficients, intercepts) of a
    readout over the same classes starts the solver there (one learned over a superset of
    B's columns or on fewer patterns ends near the answer, in far fewer steps). Never given
    for a fold's fit: a start learned on the held-out patterns would lean towards them."""
    import warnings
    from sklearn.exceptions import ConvergenceWarning
    m = _model(*choice, len(y))
    if init is not None and len(init[1]) == len(np.unique(y)) - (len(init[1]) == 1):
        m.set_params(warm_start=True)
        m.coef_, m.intercept_ = np.array(init[0], dtype=float), np.array(init[1], dtype=float)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        return m.fit(B, y)


def loaded():
    """Loads every module the solver uses, by a fit of four patterns. Worker processes are
    forked while other threads fit: a module that one of them were still importing would stay
    locked in the workers for good, so this comes before threads fit or fork."""
    folds(np.array([0, 1, 0, 1]))
    _fitted((STRENGTHS[0], WEIGHTS[0]), np.array([[0.0], [1.0], [0.0], [1.0]]),
            np.array([0, 1, 0, 1]))


def _fold_fit(shared, job):
    """One readout learned on a fold's training part: its held-out predictions and each
    held-out pattern's log loss, and the fit's seconds. `shared` holds (B, y, splits), `job`
    (setting, columns, fold)."""
    B, y, splits = shared
    ch, cs, (tr, held) = job[0], job[1], splits[job[2]]
    started = time.time()
    m = _fitted(ch, B[np.ix_(tr, cs)], y[tr])
    took = time.time() - started
    prob = m.predict_proba(B[np.ix_(held, cs)])
    pred = m.classes_[prob.argmax(axis=1)]
    true = prob[np.arange(len(held)), np.searchsorted(m.classes_, y[held])]
    return pred, -np.log(np.maximum(true, 1e-15)), took


# The least seconds between two of a stage's progress lines.
PROGRESS_EVERY = 2.0


class Progress:
    """Tells `stage`, at most every PROGRESS_EVERY seconds, how many of a stage's fits are
    done and about how long the rest take at the pace so far, the fits' work counted by their
    weights in the order the fits were given, the order they end in about (an indented line:
    progress, not a stage of its own)."""

    def __init__(self, stage, weights):
        self.stage, self.weights, self.done, self.work = stage, list(weights), 0, 0.0
        self.start = self.last = time.time()
        self._lock = threading.Lock()

    def tick(self, job):
        with self._lock:
            self.done += 1
            self.work += self.weights[job]
            now = time.time()
            if self.done < len(self.weights) and now - self.last >= PROGRESS_EVERY:
                self.last = now
                left = (now - self.start) / self.work * (sum(self.weights) - self.work)
                self.stage("  %d of %d fits done, about %.0f s left" % (
                    self.done, len(self.weights), left))


def _held_out(B, y, splits, tasks, threads, losses=False, stage=None, took=None, sizes=None):
    """The held-out predictions of readouts learned on each fold's training part: one array
    of predictions per (setting, columns of B) in `tasks`; with `losses`, (predictions, each
    pattern's log loss) pairs. With `threads` the fits run in worker processes, at most as
    many computing at once as the threads allow (the solver's steps hold the interpreter's
    lock, so threads alone would mostly wait for each other). With `stage`, their progress
    is told there; `took` (a list) gets each task's longest fit, in seconds. A task's
    columns may be a future (concurrent.futures.Future) that another thread fulfils, its
    size then given in `sizes`: each fit waits for its own, outside a thread's slot."""
    jobs = [(t, f) for t in range(len(tasks)) for f in range(len(splits))]
    shared = (B, y, splits)

    def ready(job):
        choice, cols = tasks[job[0]]
        return choice, cols.result() if isinstance(cols, Future) else cols, job[1]

    # A fit's work grows with its columns.
    sizes = sizes or [len(cols) for _, cols in tasks]
    progress = Progress(stage, [sizes[t] + 1 for t, _ in jobs]) if stage else None
    ends = iter(range(len(jobs)))
    tick = (lambda: progress.tick(next(ends))) if progress else (lambda: None)
    if threads is None or threads.jobs == 1 or len(jobs) == 1:
        done = []
        for j in jobs:
            done.append(_fold_fit(shared, ready(j)))
            tick()
    else:
        done = threadshare.processes(threads, _fold_fit, shared, jobs, tick, ready)
    out = []
    for t in range(len(tasks)):
        pred, loss = np.empty_like(y), np.empty(len(y))
        ours = done[t * len(splits):(t + 1) * len(splits)]
        for (_, held), (p, l, _) in zip(splits, ours):
            pred[held], loss[held] = p, l
        out.append((pred, loss) if losses else pred)
        if took is not None:
            took.append(max((r[2] for r in ours), default=0.0))
    return out


def credits(y, pred):
    """Each pattern's share of score(y, pred), times the number of patterns: a hit counts
    half for accuracy and half for its class's detection, so that their mean is the score."""
    y, pred = np.asarray(y), np.asarray(pred)
    classes, inverse, counts = np.unique(y, return_inverse=True, return_counts=True)
    weight = (1.0 + len(y) / (len(classes) * counts[inverse])) / 2
    return weight * (pred == y)


def choose(B, y, splits, threads=None):
    """The setting (C, class weight) with the best cross-validated score on bids B (patterns x
    agents) and labels y over `splits`, and that score (-inf without splits). The fits run
    through `threads.map` (threadshare.Threads: the linear algebra releases the interpreter's
    lock), else one after another."""
    y = np.asarray(y)
    tried = choices(y)
    if not splits:
        return tried[0], float("-inf")
    cols = list(range(B.shape[1]))
    return _best(y, tried, _held_out(B, y, splits, [(c, cols) for c in tried], threads))


def _best(y, tried, preds):
    """(setting, score) of the best held-out predictions `preds` of the settings `tried`,
    the earlier setting on a tie."""
    best = None
    for choice, pred in zip(tried, preds):
        s = score(y, pred)
        if best is None or s > best[1] + 1e-12:
            best = (choice, s)
    return best


# The sizes the readout's agents are chosen among: halving from all of them down to 64, then
# steps of about 0.7 down to 2, each set the most important agents of the one before (their
# weights' norm times their bids' spread, in a readout learned on the whole sample), so that a
# small set keeps what a larger one leaned on most.
HALVING_ABOVE = 64
SMALL_STEP = 0.7
FEWEST = 2


def path_sizes(n):
    """The agent counts of the readout's path for n agents, largest first."""
    sizes = [n]
    while sizes[-1] > FEWEST:
        k = sizes[-1]
        nxt = k // 2 if k > 2 * HALVING_ABOVE else (
            HALVING_ABOVE if k > HALVING_ABOVE else int(k * SMALL_STEP))
        nxt = max(FEWEST, min(nxt, k - 1))
        sizes.append(nxt)
    return sizes


def importance(model, B):
    """Each column's weight in a fitted readout: the norm of its weights over the classes
    times the spread of its bids."""
    coef = np.asarray(model.coef_, dtype=float)
    return np.sqrt((coef ** 2).sum(axis=0)) * np.asarray(B, dtype=float).std(axis=0)


def nested(B, y, choice, sizes, with_fits=False, made=lambda i, cols: None):
    """The columns of each size in `sizes` (largest first, the first all of B's): each the
    most important of the one before, in a readout over those learned on all of B and y;
    columns in ascending order, the earlier column on a tie. Each readout starts where the
    one before ended, on the columns it keeps. With `with_fits`, also each set's readout as
    (coefficients, intercepts), None for the last (never learned). made(i, columns) hears of
    each set as it is made."""
    sets, fits, init = [list(range(B.shape[1]))], [], None
    made(0, sets[0])
    for k in sizes[1:]:
        cols = sets[-1]
        m = _fitted(choice, B[:, cols], y, init)
        fits.append((m.coef_, m.intercept_))
        weight = importance(m, B[:, cols])
        order = sorted(range(len(cols)), key=lambda j: (-weight[j], j))
        keep = sorted(order[:k])
        sets.append([cols[j] for j in keep])
        made(len(sets) - 1, sets[-1])
        init = (m.coef_[:, keep], m.intercept_)
    fits.append(None)
    return (sets, fits) if with_fits else sets


def _nested_fits(B, y, choice, sizes, tell):
    """nested's readouts, each set after the first told as (index, columns) when made."""
    return nested(B, y, choice, sizes, True, lambda i, s: i and tell((i, s)))[1]


def _error(values):
    n = len(values)
    return float(np.std(values, ddof=1) / np.sqrt(n)) if n > 1 else 0.0


def smallest_within(losses, sizes, credit=None):
    """The index of the smallest model (by `sizes`) whose mean held-out log loss (`losses`:
    each pattern's, per model) is within one standard error of the best's, the error of the
    best's mean over the patterns: the folds cannot resolve a difference below it, so the
    smaller model is as good as they can tell. The loss, unlike the hits, still tells models
    apart where every one names every held-out pattern right (the runs' agents have seen the
    held-out parts). With `credit` (each pattern's, per model: `credits`), the model must be
    within one standard error of the best score too, so that a model whose folds' hits are
    all right is never given up for one that misses where the loss cannot see it. Returns
    (index, the mean losses, the best loss's standard error)."""
    means = [float(np.mean(v)) for v in losses]
    best = min(range(len(losses)), key=lambda i: (means[i], sizes[i]))
    error = _error(losses[best])
    ok = {i for i in range(len(losses)) if means[i] <= means[best] + error + 1e-12}
    if credit is not None:
        scores = [float(np.mean(c)) for c in credit]
        top = max(range(len(credit)), key=lambda i: (scores[i], -sizes[i]))
        ok &= {i for i in range(len(credit))
               if scores[i] >= scores[top] - _error(credit[top]) - 1e-12}
    return min(ok or {best}, key=lambda i: (sizes[i], means[i])), means, error


def select(B, y, splits, threads=None, max_agents=None, stage=lambda text: None):
    """The readout's agents and setting, chosen on the folds: a path of nested agent sets
    (`nested`) scored with the first setting, the smallest within one standard error of the
    best in held-out log loss and in score (`smallest_within`, at most `max_agents`), then the
    best setting (C, class weight) for those agents. Returns a dict: "columns" (indices of
    B's columns), "choice", "score" (the cross-validated score of the choice), "path"
    [(agents, score, mean log loss)], "error" (the best loss's standard error), "chosen"
    (the path's index), "init" (the chosen set's readout learned on all of B, or None),
    "seconds" (the longest of the choice's fits on the folds) and "patterns" (those of a
    fold's training part). Without splits: every column, the first setting, score -inf. The
    fits' progress is told to `stage`."""
    y = np.asarray(y)
    tried = choices(y)
    n = B.shape[1]
    if not splits:
        cols = list(range(n if max_agents is None else min(n, max_agents)))
        return {"columns": cols, "choice": tried[0], "score": float("-inf"), "path": [],
                "error": None, "chosen": None}
    sizes = path_sizes(n)
    stage("choosing the readout's agents among %s" % " ".join(map(str, sizes)))
    took = []
    if threads is None or threads.jobs == 1:
        sets, fits = nested(B, y, tried[0], sizes, with_fits=True)
        held = _held_out(B, y, splits, [(tried[0], s) for s in sets], threads, losses=True,
                         stage=stage, took=took)
    else:
        # The folds' fits of each set start as soon as the path has the set.
        # The first set (every column) is there at once: the first fit's worker is forked
        # with it, before this driver gives up its slot to the path's maker.
        sets, chain = [Future() for _ in sizes], {}
        sets[0].set_result(list(range(n)))
        loaded()

        # In a process of its own: two settings' paths in this one's threads would take
        # turns (soybean's two, 1.3 s each alone, took 2.1 s at once).
        making = threadshare.Apart(_nested_fits, (B, y, tried[0], sizes),
                                   lambda m: sets[m[0]].set_result(m[1]))

        def path():
            try:
                chain["fits"] = making.result()
            except BaseException as err:
                for f in sets:
                    if not f.done():
                        f.set_exception(err)

        maker = threading.Thread(target=threads.drive, args=(path,), daemon=True)
        maker.start()
        try:
            held = _held_out(B, y, splits, [(tried[0], s) for s in sets], threads,
                             losses=True, stage=stage, took=took, sizes=sizes)
        except BaseException:
            making.stop()  # the path is not waited for once its fits cannot be used
            raise
        finally:
            threads.outside(maker.join)
        sets, fits = [f.result() for f in sets], chain["fits"]
    allowed = [i for i, s in enumerate(sizes) if max_agents is None or s <= max_agents] or \
        [len(sizes) - 1]
    pick, means, error = smallest_within([held[i][1] for i in allowed],
                                         [sizes[i] for i in allowed],
                                         [credits(y, held[i][0]) for i in allowed])
    chosen = allowed[pick]
    cols = sets[chosen]
    # The first setting's predictions for these agents are the path's own.
    took = [took[chosen]]
    others = _held_out(B, y, splits, [(c, cols) for c in tried[1:]], threads, stage=stage,
                       took=took) if len(tried) > 1 else []
    best = _best(y, tried, [held[chosen][0]] + others)
    path = [(sizes[i], score(y, held[i][0]), means[j]) for j, i in enumerate(allowed)]
    fitted = fits[chosen]
    return {"columns": cols, "choice": best[0], "score": best[1], "path": path,
            "error": error, "chosen": pick, "init": fitted,
            "seconds": took[tried.index(best[0])], "patterns": len(splits[0][0])}


def fit(B, y, categories, choice, init=None):
    """The readout learned on all of B and y: (biases[K], weights[K][A]) in the order of
    `categories` (ascending), as the solution file holds them; `init` as for _fitted."""
    m = _fitted(choice, B, np.asarray(y), init)
    classes = [int(c) for c in m.classes_]
    coef, icpt = np.asarray(m.coef_, dtype=float), np.asarray(m.intercept_, dtype=float)
    if len(classes) == 2:  # one row: the second class's score against 0 for the first
        coef = np.vstack([np.zeros_like(coef[0]), coef[0]])
        icpt = np.array([0.0, icpt[0]])
    # Every class is among the patterns it learns on (the sample keeps every class).
    rows = [classes.index(c) for c in categories]
    return [float(icpt[i]) for i in rows], [[float(w) for w in coef[i]] for i in rows]
