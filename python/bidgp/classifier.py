"""BidGPClassifier: the bidding classifier as a scikit-learn estimator.

`fit` runs the trainer's own code (the C++ engine in `_core`): for the same data, parameters and
seed it builds the same classifier as a `bidgp` run, byte for byte in the solution file.
"""

import hashlib
import json
import math
import numbers
import os
import sys
import tempfile
import threading
import warnings
from concurrent.futures import ThreadPoolExecutor
from typing import Any, List, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils import check_random_state
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted

from bidgptools import bounds as bidgptools_bounds
from bidgptools import cli as bidgptools_cli
from bidgptools import params as bidgptools_params
from bidgptools import programs as bidgptools_programs
from bidgptools import scale as bidgptools_scale
from bidgptools import solution as bidgptools_solution
from bidgptools import tables as bidgptools_tables
from bidgptools.fit import rule as bidgptools_rule

from . import _core, fitting, inputs
from .inputs import validate_data


# The trainer's parameter for each constructor argument.
_LONG_KEYS = {
    "n_agents": "numAgents",
    "n_epochs": "numEpochs",
    "min_size": "minIndSize",
    "max_size": "maxIndSize",
}
_DOUBLE_KEYS = {
    "p_delete": "pBidDelete",
    "p_add": "pBidAdd",
    "p_mutate": "pBidMutate",
    "p_swap": "pBidSwap",
}
# The point population when n_points is not given: the iris example's size, or as many as
# the samples hold (bidgptools.params.most_points).
_DEFAULT_POINTS = 40
_PRUNE_OBJECTIVES = ("accuracy", "balanced")
_MODES = ("fit", "run")
# A run's settings when they are not given.
_RUN_DEFAULTS = {"n_agents": 20, "n_epochs": 500, "min_size": 4, "max_size": 16}
# Labels that are whole numbers in this range go to the engine as they are, so that a saved
# classifier names the same classes as pattern files with those labels.
_INT32 = np.iinfo(np.int32)
_INT64 = np.iinfo(np.int64)
# Overflowed scores are clipped just inside the doubles, so the winner can still be raised
# above the rest.
_FLOAT_MAX = np.nextafter(np.finfo(np.float64).max, 0.0)
# A classes file beside a saved classifier keeps labels that are not those whole numbers.
_CLASSES_SUFFIX = ".classes"
# A fitted model reads scaled data: the training ranges are kept beside it (bidgp-scale's
# ranges file).
_RANGES_SUFFIX = ".ranges"
_CLASSES_MAGIC = "bidgp-classes 1"
# The SHA-256 of every file of a save, which load checks.
_SUMS_SUFFIX = ".sums"


def _is_int(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


def _usable_cores():
    """The cores this process may run on (its affinity mask, which taskset and containers set)."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:  # no affinity masks on this system
        return os.cpu_count() or 1


def _jobs(n_jobs):
    """The one rule for n_jobs: the cores a call may use. None is 1; a positive count is taken
    as it is up to the usable cores (more would only oversubscribe them); -1 is every usable
    core, -2 all but one, and so on, never fewer than 1."""
    if n_jobs is None:
        return 1
    if not _is_int(n_jobs) or n_jobs == 0:
        raise ValueError(f"n_jobs must be None or a nonzero int, got {n_jobs!r}")
    cores = _usable_cores()
    if n_jobs > 0:
        return min(int(n_jobs), cores)
    return max(1, cores + 1 + int(n_jobs))


def _share_cores(n_runs, jobs):
    """(runs at once, threads per run) for n_runs runs on `jobs` cores, shared out once: as many
    runs at once as there are cores for them (runs are independent, so this is where threads
    pay), the cores left over as threads inside each run; their product never exceeds jobs."""
    at_once = max(1, min(n_runs, jobs))
    return at_once, max(1, jobs // at_once)


def _train_runs(X, labels, runs, n_jobs=None, prune=None):
    """Trains every run of `runs` on (X, labels) and returns their (model, report) pairs in the
    order of `runs`; each is what that run builds alone, whatever n_jobs is.

    A run is a pair (params, seed): params is (longs, doubles), the trainer's parameters by
    name (a "seed" among them is replaced by the run's seed). labels are the engine's category
    codes. Runs go to parallel threads of this process (the engine keeps each run's state
    apart and trains without Python's lock) on the cores of n_jobs, shared out once by
    _share_cores. With `prune`, each model is pruned on (X, labels) in its own thread.
    """
    at_once, threads = _share_cores(len(runs), _jobs(n_jobs))
    # Ctrl-C reaches the main thread; the runs in other threads see it through `stop` before
    # their next epoch.
    stop = threading.Event()

    def train(run):
        (longs, doubles), seed = run
        longs = dict(longs, seed=int(seed))
        model, report = _core.fit(X, labels, longs, doubles, threads, stop.is_set)
        if prune is not None:
            report += model.prune(X, labels, prune, threads)
        return model, report

    if at_once == 1:
        return [train(run) for run in runs]
    order = bidgptools_rule.longest_first(len(np.unique(labels)), [r[0][0] for r in runs])
    with ThreadPoolExecutor(max_workers=at_once) as pool:
        futures = [None] * len(runs)
        for i in order:
            futures[i] = pool.submit(train, runs[i])
        try:
            return [f.result() for f in futures]
        except KeyboardInterrupt:
            stop.set()
            for f in futures:
                f.cancel()
            raise


class BidGPClassifier(ClassifierMixin, BaseEstimator):
    """A classifier of bidding agents built by linear genetic programming.

    One population of agents per class coevolves with a population of training points; the
    kept agents of every class form the classifier, and on each pattern the highest bidder
    names the class.

    By default (``mode="fit"``) ``fit`` builds the model ``bidgp-fit`` builds from the same
    data and base seed: the features scaled to [0, 1] by the training ranges (a feature with
    far values by its central range), the 64 most informative ones placed where the programs
    can read them (for wider data), the trainer's
    parameters from the training set's size, several seeds pruned and merged, and the
    highest-bid model or a readout over the seeds' agents' bids, whichever scores better by
    cross-validation on the training set. ``mode="run"`` is one trainer run with the given
    parameters on X as it is: for the same data, parameters and seed the classifier of a
    ``bidgp`` run, byte for byte.

    Parameters
    ----------
    mode : {"fit", "run"}, default="fit"
        The strategy above, or one exact run.
    n_seeds : int or None, default=None
        Seeds of the fit (``mode="fit"``): random_state, random_state + 1, ...; None: as
        ``bidgp-fit`` chooses them (5, or 10 where the runs are cheap).
    scale, placement, readout, search : bool, default=True
        In ``mode="fit"``: scale the features, place the informative ones, let a readout be
        chosen, also try longer programs on small sets (``bidgp-fit``'s ``--no-scale``,
        ``--no-placement``, ``--no-readout``, ``--no-search``).
    time_budget : float, "none" or None, default=None
        In ``mode="fit"``: the seconds of the whole fit (``bidgp-fit --time-budget``): half of
        them go to training, the epochs coming from a cost model for the runs going ``n_jobs``
        at a time; at least 10 epochs, so a budget below their cost is not reached; a given
        ``n_epochs`` wins; the readout reads samples that fit half of them (a table large in
        both, whose runs and readout do not fit their halves: a fifth for training, seven
        tenths for the readout). "none": no budget.
        None: as ``bidgp-fit`` without the option (8 s for more than 2000 patterns whose
        epochs are not given, never more epochs than the rule's; else no budget).
    max_agents : int or None, default=None
        In ``mode="fit"``: a readout over at most this many agents (``bidgp-fit
        --max-agents``). None: the fewest agents whose cross-validated log loss is within one
        standard error of the best.
    n_agents : int or None, default=None
        Agents per class (the trainer's ``numAgents``). None: the fit's rule, or 20 for a run.
    n_points : int or None, default=None
        Training points per class population (``numTests``); at least one per class, and at
        most half the samples. None: the fit's rule, or ``min(40, n_samples // 2)`` for a run.
    n_epochs : int or None, default=None
        Last epoch (``numEpochs``): epochs 0 to n_epochs run for every class. None: the fit's
        rule, or 500 for a run.
    min_size, max_size : int or None, default=None
        Program sizes of random agents lie in [min_size, max_size); variation keeps programs
        within these bounds (``minIndSize``, ``maxIndSize``). None: the fit's rule, or 4 and
        16 for a run. A given value is used as ``bidgp-fit --set`` uses it.
    p_delete, p_add, p_mutate, p_swap : float, default=0.5
        Probabilities of deleting, inserting, flipping a bit of and exchanging instructions
        in an offspring (``pBidDelete``, ``pBidAdd``, ``pBidMutate``, ``pBidSwap``).
    prune : {"accuracy", "balanced"} or None, default="accuracy"
        After training, remove agents one at a time while that raises the hit fraction
        ("accuracy") or the mean detection rate over the classes ("balanced") on the training
        data, as ``bidgp-prune`` does. The classes are trained apart, so some agents win
        patterns of other classes; pruning on the training data alone never lowered the mean
        test accuracy of the bundled examples and raised it on most. None keeps the
        classifier exactly as the trainer leaves it (the ``bidgp`` command's classifier).
    random_state : int, RandomState instance or None, default=None
        An int is the trainer's ``seed`` itself (a fit's base seed); otherwise a seed is
        drawn from it.
    n_jobs : int or None, default=None
        Cores to use: None means 1, -1 every core the process may use, -2 all but one (counted
        from its affinity mask); more than those is taken as all of them. Several runs go to
        parallel threads, one run's loops to threads inside it. Never changes a result.
    verbose : int, default=0
        Above 0, ``fit`` prints the trainer's report lines (and the pruning log).
    categorical : "auto", None or list of column names or positions, default="auto"
        The columns of X read as categories, each as one indicator per value seen in
        training (a two-valued column as one indicator; a value not seen in training reads
        as none of them, with a warning), as ``bidgp-fit`` reads a CSV file. "auto": a data
        frame's columns of category dtype, and of object or string dtype that hold other
        things than numbers; None: none. Missing values (NaN, None, and in object columns the
        texts empty, ?, NA, NaN, null) read as the training median of a number column and as
        a value of their own in a category column, with an indicator feature for every
        column that had gaps in training. A sparse X (as scikit-learn's encoders give) is
        made dense, up to 50 million cells.

    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,)
        The labels, in ``np.unique`` order.
    n_features_in_ : int
    feature_names_in_ : ndarray of str
        Only when X had column names.
    fit_report_ : str
        The trainer's report lines of the last fit and the pruning log.
    programs_ : list of str
        Every agent with its program in register notation, as ``bidgp-show`` writes it.
    """

    def __init__(
        self,
        mode: str = "fit",
        n_seeds: Optional[int] = None,
        scale: bool = True,
        placement: bool = True,
        readout: bool = True,
        search: bool = True,
        time_budget: Optional[float] = None,
        max_agents: Optional[int] = None,
        n_agents: Optional[int] = None,
        n_points: Optional[int] = None,
        n_epochs: Optional[int] = None,
        min_size: Optional[int] = None,
        max_size: Optional[int] = None,
        p_delete: float = 0.5,
        p_add: float = 0.5,
        p_mutate: float = 0.5,
        p_swap: float = 0.5,
        prune: Optional[str] = "accuracy",
        random_state: Union[None, int, np.random.RandomState] = None,
        n_jobs: Optional[int] = None,
        verbose: int = 0,
        categorical: Union[str, Sequence[Any], None] = "auto",
    ) -> None:
        self.mode = mode
        self.n_seeds = n_seeds
        self.scale = scale
        self.placement = placement
        self.readout = readout
        self.search = search
        self.time_budget = time_budget
        self.max_agents = max_agents
        self.n_agents = n_agents
        self.n_points = n_points
        self.n_epochs = n_epochs
        self.min_size = min_size
        self.max_size = max_size
        self.p_delete = p_delete
        self.p_add = p_add
        self.p_mutate = p_mutate
        self.p_swap = p_swap
        self.prune = prune
        self.random_state = random_state
        self.n_jobs = n_jobs
        self.verbose = verbose
        self.categorical = categorical

    # -- parameters -------------------------------------------------------------------------

    def _check_params(self):
        def whole(name, low, high=None):
            value = getattr(self, name)
            if not _is_int(value) or value < low:
                raise ValueError(f"{name} must be an int of at least {low}, got {value!r}")
            if high is not None and value > high:
                raise ValueError(f"{name} must be at most {high}, got {value!r}")

        if self.mode not in _MODES:
            raise ValueError(f"mode must be 'fit' or 'run', got {self.mode!r}")
        if self.n_seeds is not None:
            whole("n_seeds", 1)
        table = bidgptools_params.BY_KEY
        for name, key in _LONG_KEYS.items():
            if getattr(self, name) is not None:
                whole(name, table[key].low,
                      bidgptools_params.MAX_PROGRAM if key.endswith("IndSize") else None)
        lo, hi = self._size("min_size"), self._size("max_size")
        if lo is not None and hi is not None and hi < lo:
            raise ValueError(f"max_size ({hi}) must not be below min_size ({lo})")
        if self.n_points is not None:
            whole("n_points", table["numTests"].low)
        if self.max_agents is not None:
            whole("max_agents", 1)
        budget = self.time_budget
        if budget not in (None, bidgptools_bounds.NO_BUDGET) and not (
                isinstance(budget, numbers.Real) and not isinstance(budget, bool) and
                math.isfinite(budget) and 0 < budget <= bidgptools_bounds.MAX_TIME_BUDGET):
            raise ValueError(f"time_budget must be None, 'none' or a number of seconds above 0 "
                             f"and at most {bidgptools_bounds.MAX_TIME_BUDGET}, got {budget!r}")
        for name, key in _DOUBLE_KEYS.items():
            value, q = getattr(self, name), table[key]
            # True is a Real to Python; as a probability it is a mistake, as n_jobs=True is.
            if (not isinstance(value, numbers.Real) or isinstance(value, bool) or
                    not q.low <= value <= q.high):
                raise ValueError(f"{name} must be a probability in [0, 1], got {value!r}")
        if self.prune is not None and self.prune not in _PRUNE_OBJECTIVES:
            raise ValueError(f"prune must be None, 'accuracy' or 'balanced', got {self.prune!r}")

    def _more_tags(self):  # scikit-learn before 1.6
        return {"allow_nan": True}

    def __sklearn_tags__(self):  # scikit-learn 1.6 and later
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = True
        tags.input_tags.sparse = True
        return tags

    def _size(self, name):
        """A run's setting: the given value, else (in mode "run") the run's default."""
        value = getattr(self, name)
        return _RUN_DEFAULTS[name] if value is None and self.mode == "run" else value

    def _seed(self):
        if _is_int(self.random_state):
            seed = int(self.random_state)
            count = bidgptools_rule.most_seeds(self.n_seeds) if self.mode == "fit" else 1
            why = bidgptools_cli.seed_problem(seed, count)
            if why:
                raise ValueError(f"random_state {seed} does not fit the seed: {why}")
            return seed
        return int(check_random_state(self.random_state).randint(_INT32.max))

    def _threads(self):
        return _jobs(self.n_jobs)

    def _points(self, n_samples, n_classes):
        n_points = self.n_points
        if n_points is None:
            n_points = min(_DEFAULT_POINTS, bidgptools_params.most_points(n_samples))
        if not bidgptools_params.points_fit(n_points, n_samples, n_classes):
            raise ValueError(
                f"too few samples for the point population: n_samples={n_samples} and "
                f"{n_classes} classes; the point population needs one point per class and "
                f"room to double, so n_points (here {n_points}) must lie between the number "
                f"of classes and n_samples // 2"
            )
        return n_points

    # -- training and prediction ------------------------------------------------------------

    def fit(self, X: npt.ArrayLike, y: npt.ArrayLike, **fit_params) -> "BidGPClassifier":
        """Trains the classifier on (X, y); returns self.

        In ``mode="fit"`` the classifier is bidgp-fit's (see the class notes).

        Sample weights are not taken: every training pattern counts once in the coevolution's
        fitness, so ``fit`` has no ``sample_weight`` parameter, which tells scikit-learn's
        meta-estimators so, and refuses one with a TypeError. Repeating or leaving out rows
        is the way to weight them.
        """
        if fit_params:
            if "sample_weight" in fit_params:
                raise TypeError(
                    "BidGPClassifier.fit takes no sample_weight: every training pattern counts "
                    "once; repeat or leave out rows to weight them"
                )
            raise TypeError(f"BidGPClassifier.fit takes no {', '.join(fit_params)}")
        self._check_params()
        X, y, encoding = inputs.fit_input(self, X, y, self.categorical)
        check_classification_targets(y)
        classes, codes = np.unique(y, return_inverse=True)
        n_samples = X.shape[0]
        if n_samples < 2:
            raise ValueError(f"n_samples={n_samples}: training needs at least 2 samples")
        if len(classes) < 2:
            raise ValueError(
                f"training needs samples of at least 2 classes; got 1 class ({classes[0]!r})"
            )
        categories = _categories_of(classes)
        labels = categories[codes]
        try:
            if self.mode == "fit":
                self._fit_strategy(X, classes, labels)
            else:
                self._fit_run(X, classes, labels, n_samples)
        except bidgptools_cli.UserError as err:
            # The tools' refusal of the data, in the estimator's words: X is the training set.
            raise ValueError(str(err).replace("the training file", "X")) from None
        except KeyboardInterrupt:
            # Ctrl-C stops the training before its next epoch and leaves no model behind.
            for name in ("_model", "_categories", "classes_", "n_features_in_",
                         "feature_names_in_", "fit_report_", "chosen_", "_ranges",
                         "_encoding"):
                self.__dict__.pop(name, None)
            raise
        # The model reads the encoded columns; the estimator takes X's own.
        self._encoding = encoding
        self.n_features_in_ = len(encoding["columns"])
        return self

    def _fit_run(self, X, classes, labels, n_samples):
        self._ranges = None
        longs = {key: self._size(name) for name, key in _LONG_KEYS.items()}
        longs["numTests"] = self._points(n_samples, len(classes))
        seed = self._seed()
        longs["outputMod"] = bidgptools_rule.report_every(longs["numEpochs"])
        doubles = {key: float(getattr(self, name)) for name, key in _DOUBLE_KEYS.items()}
        [(model, report)] = _train_runs(X, labels, [((longs, doubles), seed)], self.n_jobs,
                                        self.prune)
        if self.verbose:
            sys.stdout.write(report)
            sys.stdout.flush()
        self._set_model(model, classes)
        self.fit_report_ = report
        return self

    def _fit_strategy(self, X, classes, labels):
        overrides = {key: int(getattr(self, name)) for name, key in _LONG_KEYS.items()
                     if getattr(self, name) is not None}
        if self.n_points is not None:
            overrides["numTests"] = int(self.n_points)
        model, ranges, chosen, report = fitting.fit_model(
            X, labels, self._seed(),
            lambda X, y, runs: _train_runs(X, y, runs, self.n_jobs),
            self.n_seeds, self.scale, self.placement, self.search,
            self.readout, overrides, self._threads(),
            report=(lambda line: print(line)) if self.verbose else None,
            time_budget=self.time_budget if self.time_budget in (
                None, bidgptools_bounds.NO_BUDGET) else float(self.time_budget),
            max_agents=None if self.max_agents is None else int(self.max_agents))
        if self.verbose:
            sys.stdout.write(report)
            sys.stdout.flush()
        self._set_model(model, classes)
        self._ranges = ranges
        self.fit_report_ = report
        self.chosen_ = chosen["name"]
        return self

    def _prepared(self, X):
        """X validated, and scaled as the fitted model reads it."""
        check_is_fitted(self)
        encoding = getattr(self, "_encoding", None)
        if encoding is None:  # a loaded classifier without an encoding reads numbers only
            X = validate_data(self, X, reset=False, dtype=np.float64)
        else:
            X = inputs.predict_input(self, X, encoding, self.categorical)
        ranges = getattr(self, "_ranges", None)
        return X if ranges is None else fitting.scaled(X, ranges)

    def predict(self, X: npt.ArrayLike) -> np.ndarray:
        """The class of every row of X: the action of its highest bidder."""
        actions, _ = self._bids(X)
        return self.classes_[np.searchsorted(self._categories, actions)]

    def predict_bid(self, X: npt.ArrayLike) -> np.ndarray:
        """The winning bid (in [0, 1]) on every row of X."""
        return self._bids(X)[1]

    def decision_function(self, X: npt.ArrayLike) -> np.ndarray:
        """Each class's score on every row of X, shape (n_samples, n_classes) in ``classes_``
        order; with two classes, as scikit-learn expects, the score of ``classes_[1]`` minus
        that of ``classes_[0]``, shape (n_samples,).

        A class's score is the highest bid of its agents (in (0, 1); 0 for a class left without
        agents). Near-equal bids tie by the winner rule of ``predict``; on such a row the
        winner's score is raised just above the others, so the largest score always names the
        class ``predict`` names. A classifier with a readout scores each class by its linear
        readout over every agent's bid, the scores ``predict`` compares.
        """
        scores, winner = self._scores(X)
        if not np.isfinite(scores).all():  # readout weights near the largest double
            scale, unit = self._unit_scores(X)
            with np.errstate(over="ignore"):
                scores = np.clip(unit * scale, -_FLOAT_MAX, _FLOAT_MAX)
        _raise_winner(scores, winner)
        if scores.shape[1] == 2:
            with np.errstate(over="ignore"):
                return np.clip(scores[:, 1] - scores[:, 0], -_FLOAT_MAX, _FLOAT_MAX)
        return scores

    def predict_proba(self, X: npt.ArrayLike) -> np.ndarray:
        """A row of class weights per row of X that sums to 1, in ``classes_`` order: the
        softmax of the class scores of ``decision_function`` over a temperature of
        ``PROBA_TEMPERATURE``. Its largest entry names the class ``predict`` names.

        A monotone transform of the bids, not calibrated probabilities: for those, wrap the
        estimator in ``sklearn.calibration.CalibratedClassifierCV``. A classifier with a
        readout gives the softmax of its readout's scores at temperature 1: the probabilities
        of the multinomial logistic regression it was fitted as.
        """
        scores, winner = self._scores(X)
        if np.isfinite(scores).all():
            _raise_winner(scores, winner)
            z = scores / (1.0 if self._has_readout() else self.PROBA_TEMPERATURE)
            shifted = z - z.max(axis=1, keepdims=True)
        else:
            # Scores that overflowed: the softmax from the scores over their largest weight,
            # whose differences are finite; scaled back, a gap too wide for a double is 0.
            scale, unit = self._unit_scores(X)
            _raise_winner(unit, winner)
            with np.errstate(over="ignore"):
                shifted = (unit - unit.max(axis=1, keepdims=True)) * scale
        e = np.exp(shifted)
        proba = e / e.sum(axis=1, keepdims=True)
        _raise_winner(proba, winner)  # where rounding made the winner's weight equal another
        return proba

    # Bids lie in (0, 1): over this temperature, a class that outbids another by the whole
    # range gets e^10 times its weight.
    PROBA_TEMPERATURE = 0.1

    def _unit_scores(self, X):
        """(s, u): the readout's scores of X are s * u, with s the largest magnitude of its
        biases and weights, so u is finite however large the weights are."""
        bias, weights = (np.asarray(v, dtype=np.float64) for v in self._model.readout())
        scale = max(np.abs(bias).max(initial=0.0), np.abs(weights).max(initial=0.0)) or 1.0
        bids = self._model.bids(self._prepared(X), self._threads())
        return scale, bias / scale + bids @ (weights / scale).T

    def _has_readout(self):
        return self._model.readout() is not None

    def _scores(self, X):
        """The class scores of X and the column of each row's winner."""
        X = self._prepared(X)
        if self._has_readout():
            scores = self._model.scores(X, self._threads())
            actions = self._model.predict(X, self._threads())[0]
        else:
            actions, scores = self._model.class_bids(X, self._threads())
        return scores, np.searchsorted(self._categories, actions)

    def _bids(self, X):
        X = self._prepared(X)
        return self._model.predict(X, self._threads())

    # -- the classifier as text -------------------------------------------------------------

    @property
    def programs_(self) -> List[str]:
        check_is_fitted(self)
        return self._model.programs()

    def describe(self) -> str:
        """The classifier's agents and their programs in register notation, as ``bidgp-show``
        writes it. With the names it was fitted with (a data frame's columns, labels other than
        the engine's own categories) the text uses them as ``bidgp-show --classes --features``
        does: each agent's class beside its action, a feature by its column's name (bracketed
        unless it is a plain word)."""
        check_is_fitted(self)
        features = getattr(self, "feature_names_in_", None)
        encoding = inputs.saved_encoding(self)
        if encoding is not None:  # the model reads the encoded columns: name those
            features = bidgptools_tables.feature_names(encoding)
        labels = [_label_text(c) for c in self.classes_]
        if features is None and labels == [str(c) for c in self._categories]:
            return self._model.describe()
        sol = bidgptools_solution.plain(self._model)
        names = {"classes": dict(zip(sol.categories, labels)),
                 "features": {} if features is None else
                 {k: str(n) for k, n in enumerate(features, 1)}}
        return bidgptools_programs.solution_text(sol, names)

    # -- the solution file ------------------------------------------------------------------

    def save(self, path: Union[str, "os.PathLike[str]"]) -> None:
        """Writes the classifier to `path` in the solution-file format of ``bidgp``, and its
        labels to a classes file beside it (``PATH.classes``), which ``load`` reads back into
        labels of the same kind (numbers stay numbers of their kind, booleans booleans); a
        fit's model also gets its scaling (``PATH.ranges``).

        The files are one unit: ``PATH.sums`` holds the SHA-256 of each, and ``load`` refuses
        files that are not the ones saved together (a classes file of another classifier, or
        what an interrupted save leaves: saving again mends it). Every target and label is
        checked before anything is written; every file goes to a temporary beside its target
        first, then all are renamed into place, the sums first.
        """
        check_is_fitted(self)
        path = os.fspath(path)
        # The model's own text (first) is read back once it is saved.
        texts = [b"", _classes_text(self._categories, self.classes_).encode("utf-8")]
        paths = [path, path + _CLASSES_SUFFIX]
        ranges = getattr(self, "_ranges", None)
        if ranges is not None:  # a fit's model reads data scaled by these ranges
            texts.append(bidgptools_scale.ranges_text(ranges[0], ranges[1], 0.0,
                                                      1.0).encode("utf-8"))
            paths.append(path + _RANGES_SUFFIX)
        encoding = inputs.saved_encoding(self)
        if encoding is not None:  # categories or gaps: the columns as the model reads them
            texts.append(inputs.encoding_text(encoding).encode("utf-8"))
            paths.append(path + inputs.ENCODING_SUFFIX)
        paths.append(path + _SUMS_SUFFIX)
        targets = [_writable(p) for p in paths]
        temps = []
        try:
            for target in targets:
                fd, tmp = tempfile.mkstemp(dir=os.path.dirname(target),
                                           prefix="." + os.path.basename(target) + ".",
                                           suffix=".tmp")
                os.close(fd)
                temps.append(tmp)
            self._model.save(temps[0])
            with open(temps[0], "rb") as f:
                texts[0] = f.read()
            texts.append(_sums_text([(os.path.basename(p), t) for p, t in
                                     zip(paths[:-1], texts)]))
            for tmp, text in zip(temps[1:], texts[1:]):
                with open(tmp, "wb") as f:
                    f.write(text)
                    f.flush()
                    os.fsync(f.fileno())
            # The sums first: from then on, files of the old save beside ones of the new are
            # refused by load until every rename is done.
            for tmp, target in [(temps[-1], targets[-1])] + list(zip(temps[:-1], targets[:-1])):
                os.replace(tmp, target)
            if ranges is None and os.path.isfile(path + _RANGES_SUFFIX):
                os.remove(path + _RANGES_SUFFIX)  # a run's model reads data as they are
            if encoding is None and os.path.isfile(path + inputs.ENCODING_SUFFIX):
                os.remove(path + inputs.ENCODING_SUFFIX)  # numbers as they are
        finally:
            for tmp in temps:
                if os.path.lexists(tmp):
                    os.unlink(tmp)

    @classmethod
    def load(cls, path: Union[str, "os.PathLike[str]"]) -> "BidGPClassifier":
        """A fitted classifier from a solution file (from ``save``, a ``bidgp`` run, or a
        ``bidgp-fit`` model folder's ``model.txt``).

        Its classes are the labels of the classes file beside it (``PATH.classes``); without
        one, the file's categories, with a warning when those are 0 to K - 1, the codes that
        a lost classes file would have named. Beside ``PATH.sums`` every file must be the one
        saved. The ``model.txt`` of a model folder reads the folder's ``classes.txt`` (the
        class names) and ``ranges.txt`` (the scaling its data needs).
        """
        path = os.fspath(path)
        model = _core.Solution.load(path)
        clf = cls(n_epochs=int(model.num_epochs))
        folder = os.path.dirname(path) or "."
        if (os.path.basename(path) == "model.txt" and
                not any(os.path.lexists(path + s) for s in
                        (_CLASSES_SUFFIX, _RANGES_SUFFIX, _SUMS_SUFFIX)) and
                os.path.isfile(os.path.join(folder, "ranges.txt"))):
            # A bidgp-fit model folder: its class names are the training file's labels.
            names = os.path.join(folder, "classes.txt")
            if not os.path.isfile(names):
                raise ValueError(f"{folder} has ranges.txt and no classes.txt: not a whole "
                                 f"model folder of bidgp-fit")
            classes = _classes_file(names, model.categories, plain=True)
            ranges = os.path.join(folder, "ranges.txt")
        else:
            _check_sums(path)
            classes = _classes_file(path + _CLASSES_SUFFIX, model.categories)
            ranges = path + _RANGES_SUFFIX
        clf._set_model(model, classes)
        clf._ranges = None
        if os.path.exists(ranges):
            try:
                lo, hi, _, _ = bidgptools_scale.read_ranges(ranges)
            except bidgptools_cli.UserError as err:
                raise ValueError(str(err)) from None
            if len(lo) != clf.n_features_in_:
                raise ValueError(f"{ranges} scales {len(lo)} features; the classifier reads "
                                 f"{clf.n_features_in_}")
            clf._ranges = (lo, hi)
        inputs.load_encoding(clf, path + inputs.ENCODING_SUFFIX)
        return clf

    def _set_model(self, model, classes):
        self._model = model
        self._categories = np.asarray(model.categories, dtype=np.int32)
        self.classes_ = classes
        self.n_features_in_ = int(model.data_width)

    # Pickling (and so copying and joblib) goes through the solution-file text.
    def __getstate__(self):
        state = dict(super().__getstate__())  # may be the instance's own __dict__
        model = state.pop("_model", None)
        if model is not None:
            state["_model_text"] = fitting.text_of(model)
        return state

    def __setstate__(self, state):
        state = dict(state)
        text = state.pop("_model_text", None)
        super().__setstate__(state)
        if text is not None:
            self._model = fitting.from_text(text)


def _raise_winner(values, winner):
    """Raises values[i, winner[i]] just above the rest of row i wherever it is not already
    above them all, so that argmax gives the winner."""
    rows = np.arange(len(values))
    others = values.copy()
    others[rows, winner] = -np.inf
    top = others.max(axis=1)
    low = values[rows, winner] <= top
    values[rows[low], winner[low]] = np.nextafter(top[low], np.inf)


def _categories_of(classes):
    """The engine's integer category of each class: the label itself when it is a whole
    number that fits, else its position."""
    if classes.dtype.kind in "iu" and classes[0] >= _INT32.min and classes[-1] <= _INT32.max:
        return classes.astype(np.int32)
    return np.arange(len(classes), dtype=np.int32)


def _label_text(label):
    """A label as a class name: JSON for numbers and booleans (so they read back as the same
    kind), a string as it is unless it would read as something else or holds a tab or a line
    end, then as a JSON string."""
    if isinstance(label, np.generic):
        label = label.item()
    if isinstance(label, str):
        try:
            json.loads(label)
            reads_as_json = True
        except ValueError:
            reads_as_json = False
        if label and not reads_as_json and not any(c in label for c in "\t\r\n"):
            return label
        return json.dumps(label)
    if isinstance(label, (bool, numbers.Integral, float)):
        return json.dumps(label)
    raise ValueError(f"class label {label!r} cannot be written to a classes file: labels are "
                     f"strings, numbers or booleans")


def _label_of(name):
    try:
        value = json.loads(name)
    except ValueError:
        return name
    return value if isinstance(value, (str, bool, int, float)) else name


def _classes_text(categories, classes):
    lines = [_CLASSES_MAGIC]
    for code, label in zip(categories, classes):
        lines.append(f"{code}\t{_label_text(label)}")
    return "\n".join(lines) + "\n"


def _labels_array(values):
    """The labels as an array of their kind, as np.unique gives them to fit."""
    kinds = {bool if isinstance(v, bool) else type(v) for v in values}
    if kinds == {bool}:
        return np.array(values, dtype=bool)
    if kinds == {float}:
        return np.array(values, dtype=np.float64)
    if kinds == {int} and all(_INT64.min <= v <= _INT64.max for v in values):
        return np.array(values, dtype=np.int64)
    return np.array(values, dtype=object)


def _writable(path):
    """The file a write to `path` replaces (a link followed), refused unless it is missing or
    a regular file in an existing folder."""
    real = os.path.realpath(path)
    if os.path.lexists(real) and not os.path.isfile(real):
        raise ValueError(f"cannot write {path}: it exists and is not a regular file")
    if not os.path.isdir(os.path.dirname(real)):
        raise ValueError(f"cannot write {path}: no such folder {os.path.dirname(real)}")
    return real


def _sums_text(files):
    """The sums file of a save: (name, bytes) per file."""
    return ("bidgp-sums 1\n" + "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name)
                                       for name, data in files)).encode("utf-8")


def _check_sums(path):
    """Refuses the files beside `path` that are not those its save wrote (PATH.sums)."""
    sums = path + _SUMS_SUFFIX
    if not os.path.lexists(sums):
        return  # a bidgp run's solution, or a save from before the sums
    if not os.path.isfile(sums):
        raise ValueError(f"{sums}: not a regular file")
    with open(sums, "rb") as f:
        text = f.read(1 << 16).decode("utf-8", "replace").split("\n")
    recorded = {}
    for line in text[1:]:
        digest, _, name = line.partition("  ")
        if name:
            recorded[name] = digest
    if text[0] != "bidgp-sums 1" or os.path.basename(path) not in recorded:
        raise ValueError(f"{sums} is not the sums file of a saved classifier")
    folder = os.path.dirname(path)
    for suffix in ("", _CLASSES_SUFFIX, _RANGES_SUFFIX, inputs.ENCODING_SUFFIX):
        name = os.path.basename(path) + suffix
        full = os.path.join(folder, name)
        if not os.path.lexists(full):
            if name in recorded:
                raise ValueError(f"{full} is missing: the save of {path} wrote it")
            continue
        if name not in recorded:
            raise ValueError(f"{full} is not part of the save of {path} (a file of another "
                             f"classifier): remove it, or save again")
        with open(full, "rb") as f:
            digest = hashlib.sha256(f.read(1 << 30)).hexdigest()
        if digest != recorded[name]:
            raise ValueError(f"{full} is not the file saved with the others of {path} (changed "
                             f"since, or left by an interrupted save): save the classifier "
                             f"again, or remove {sums} to load the files as they are")


def _classes_file(path, categories, plain=False):
    """The classes of a loaded classifier: the labels of its classes file, or its
    categories. `plain`: the names are the labels as they are (a bidgp-fit model folder's
    classes, named by the training file)."""
    categories = np.asarray(categories, dtype=np.int64)
    if not os.path.exists(path):
        if np.array_equal(categories, np.arange(len(categories))):
            warnings.warn(f"no classes file {path}: the classes are the category numbers "
                          f"0 to {len(categories) - 1}", stacklevel=3)
        return categories
    if not os.path.isfile(path):
        raise ValueError(f"{path}: not a regular file")
    # The library's reader: lines end at a line feed alone, whatever else a name holds.
    try:
        names = {str(code): name for code, name in _core.read_classes(os.fspath(path)).items()}
    except UnicodeDecodeError:
        raise ValueError(f"{path}: not UTF-8 text")
    codes = [str(c) for c in categories]
    unnamed = [c for c in codes if c not in names]
    if unnamed:
        raise ValueError(f"{path} names no class {', '.join(unnamed)} of the classifier")
    foreign = [c for c in names if c not in codes]
    if foreign:
        raise ValueError(f"{path} names class {', '.join(foreign)}, which the classifier does "
                         f"not have")
    if plain:
        return np.array([names[c] for c in codes], dtype=object)
    return _labels_array([_label_of(names[c]) for c in codes])
