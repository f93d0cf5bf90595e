"""The fit's choices, as pure functions of what the runs measured: the trainer's parameters
from the training data (docs/fit-rule.md), the settings a fit trains, the run and the setting
it keeps."""
from ..bounds import NO_BUDGET
from ..cli import UserError
from ..params import BY_KEY, DOUBLES, FIT_LONGS, PARAMS, most_points, points_fit

# Above this many training patterns a table is large: the large setting, one program setting,
# and a default fit that aims at LARGE_TABLE_BUDGET.
LARGE_PATTERNS = 2000
# The whole fit's seconds the default fit of a large table aims at: its time's target is 10 s
# or ten times a 300-tree forest's fit, whichever is longer, and a budget holds within about
# 1.25 times (docs/fit.md).
LARGE_TABLE_BUDGET = 8.0
# The runs and the readout's threads that default counts on at once, whatever -j is, so that
# a fit's model is the same bytes at every -j (the target is measured at -j 8).
LARGE_TABLE_JOBS = 8


def fit_budget(num_patterns, time_budget, overrides=()):
    """The whole fit's seconds a fit aims at (None: no bound) and whether they only lower the
    rule's epochs: `time_budget` when it is a number; none for NO_BUDGET; else, for a large
    table whose epochs are not set, LARGE_TABLE_BUDGET, which never trains more epochs than
    the rule."""
    if time_budget == NO_BUDGET:
        return None, False
    if time_budget is not None:
        return float(time_budget), False
    if num_patterns > LARGE_PATTERNS and "numEpochs" not in overrides:
        return LARGE_TABLE_BUDGET, True
    return None, False


def choose_parameters(num_patterns, num_features, class_counts, time_budget=None):
    """The trainer's parameters from the training data's size, feature count and class counts
    (docs/fit-rule.md): small sets get the small examples' setting, large ones Shuttle's; the
    points per class never fall below the number of classes (one point of each class to
    start) and never above half the training patterns (the point population doubles)."""
    k = len(class_counts)
    if num_patterns <= LARGE_PATTERNS:
        p = {"numAgents": 20, "numTests": 40, "numEpochs": 1000, "maxIndSize": 16}
        if num_features <= 4:
            p["maxIndSize"] = 32
    else:
        p = {"numAgents": 50, "numTests": 100, "numEpochs": 250, "maxIndSize": 48}
    p["numTests"] = max(min(p["numTests"], most_points(num_patterns)), k)
    if not points_fit(p["numTests"], num_patterns, k):
        raise UserError("%d training patterns are too few for %d classes (at least %d needed)"
                        % (num_patterns, k, 2 * k))
    p["minIndSize"] = BY_KEY["minIndSize"].fit
    p["outputMod"] = report_every(p["numEpochs"])
    if time_budget is not None:
        p = within_budget(p, time_budget, k)
    return p


def report_every(epochs):
    """The fit's outputMod: ten report epochs whatever the epochs (the report changes nothing
    of the result)."""
    return max(1, epochs // 10)


# A run's training time on one core, from the trainer's own timing line (TRAINTIME) of 177
# runs on one thread (BIDGP_THREADS=1): a grid of agents (10-60), points (20-120) and program
# sizes (4-16, 4-48) on iris, digits, mushroom and shuttle, the rule's settings at 4 times its
# epochs and, in three sittings, at 2 to 60 seconds' epochs on iris, zoo, vowel, digits,
# mushroom and shuttle (docs/fit-rule.md). Each class's epoch costs a little per point and,
# per agent and point, a step of the auction and selection plus one per instruction of a new
# program's mean length; least squares on the relative error. On the shared machine one
# parameter file's runs differ by up to 1.5 times, whole sittings by about 1.15 times, and
# the sets by about as much (binary-valued ones train faster). A faster trainer makes the
# budgets shorter: measure again then (bench/time_budget.sh).
SECONDS_PER_POINT = 1.55e-6
SECONDS_PER_AGENT_POINT = 2.41e-7
SECONDS_PER_INSTRUCTION = 4.09e-9
# A budget never trains fewer epochs than this: below it a run learns next to nothing.
MIN_BUDGET_EPOCHS = 10


def epoch_seconds(k, p):
    """One epoch of every class of a run with parameters p, in seconds of one core."""
    mean_size = (p["minIndSize"] + p["maxIndSize"] - 1) / 2
    return k * p["numTests"] * (SECONDS_PER_POINT + p["numAgents"] * (
        SECONDS_PER_AGENT_POINT + mean_size * SECONDS_PER_INSTRUCTION))


def run_seconds(k, p):
    """A run's training time (epochs 0 to numEpochs) on one core, roughly."""
    return (p["numEpochs"] + 1) * epoch_seconds(k, p)


# Seeds of a fit. Where the rule's runs are cheap (two-class small sets: about 0.6 s of one
# core each), twice the seeds: their readouts' cross-validated scores rose from 0.88 to 0.92
# (sonar) and 0.85 to 0.89 (musk) at 10 seeds, where the other small sets' were flat or at
# their ceiling (docs/fit-rule.md), for under 2 s more of a fit.
SEEDS = 5
CHEAP_SEEDS = 10
CHEAP_RUN_SECONDS = 0.75


def default_seeds(k, p):
    """The seeds a fit trains unless told: CHEAP_SEEDS where a run with parameters p costs at
    most CHEAP_RUN_SECONDS of one core by the cost model, else SEEDS."""
    return CHEAP_SEEDS if run_seconds(k, p) <= CHEAP_RUN_SECONDS else SEEDS


def most_seeds(given=None):
    """The most seeds a fit may train: `given` when it is, else the most default_seeds
    chooses (what the seeds' range is checked for before the data are read)."""
    return CHEAP_SEEDS if given is None else given


def longest_first(k, params):
    """The order to start runs of these parameters in, the longest first by the cost model,
    so that the last to finish are short ones (ties in the given order): digits' ten runs of
    a default fit on 4 threads idled a third of their time on the last ones."""
    return sorted(range(len(params)), key=lambda i: -run_seconds(k, params[i]))


def within_budget(p, seconds, k, fixed=()):
    """p with the epochs that train in about `seconds` on one core (at least
    MIN_BUDGET_EPOCHS) and its ten report epochs; the keys in `fixed` (numEpochs, outputMod
    given by the user) stay as they are."""
    q = dict(p)
    if "numEpochs" not in fixed:
        q["numEpochs"] = max(MIN_BUDGET_EPOCHS, int(seconds / epoch_seconds(k, p)) - 1)
    if "outputMod" not in fixed:
        q["outputMod"] = report_every(q["numEpochs"])
    return q


def candidate_settings(p, num_patterns, overridden=()):
    """The settings a fit trains, as (tag, parameters); the first is the rule's. Small sets
    with the rule's short programs also try programs of up to 32 instructions, and the fit
    keeps whichever setting's model has more training hits (docs/fit-rule.md): a second set
    of cheap runs is the one search that paid in the training-only comparison."""
    settings = [("", p)]
    if num_patterns <= LARGE_PATTERNS and p["maxIndSize"] == 16 and "maxIndSize" not in overridden:
        settings.append(("-max32", dict(p, maxIndSize=32)))
    return settings


def fit_doubles():
    """The variation probabilities the fit writes."""
    return {key: BY_KEY[key].fit for key in DOUBLES}


def param_text(p, seed, train, ntrain, test, ntest, nfeat, solution):
    """A run's parameter file: every key of the table in its order, the fit's keys from p."""
    values = dict(fit_doubles(), seed=seed, trainDataFile=train, trainNumPatterns=ntrain,
                  testDataFile=test, testNumPatterns=ntest, numFeatures=nfeat,
                  solutionFile=solution, **{key: p[key] for key in FIT_LONGS})
    form = {"long": "%d", "double": "%r", "string": "%s"}
    return "".join(("%s %s " + form[q.kind] + "\n") % (q.kind, q.key, values[q.key])
                   for q in PARAMS)


def complete_runs(results):
    """The runs with an agent for every training class; all of them when none has."""
    return [r for r in results if not r["missing"]] or results


def pick_best(results):
    """The run whose pruned classifier has the most training hits (then the smaller seed),
    among the runs with every class when there are any."""
    return max(complete_runs(results), key=lambda r: (r["train"]["hits"], -r["seed"]))


def keep_ensemble(best_hits, ensemble_hits):
    """Whether the pruned union of the seeds replaces the best seed's pruned classifier: only
    with strictly more training hits (the smaller classifier wins a tie)."""
    return ensemble_hits > best_hits


def train_score(result):
    """A model's training figure: the mean of its hit fraction and balanced accuracy."""
    return mean_score(result["fraction"], result["balanced"])


def mean_score(fraction, balanced):
    """The fit's figure of a model: the mean of its hit fraction and balanced accuracy."""
    return (fraction + balanced) / 2


def pick_model(candidates):
    """The index of the candidate to keep: one with every class first, then the higher score
    (with the readout, both kinds' scores on the same cross-validation folds; without it, the
    highest-bid models' training scores, strategy.candidates_of); on a tie a readout
    before a highest-bid model, then the earlier candidate (the rule's setting before the
    longer programs). Ties come where every candidate fits the folds perfectly, their agents
    having seen the held-out parts; on zoo and on small samples of other sets, folds whose runs
    were trained again without them (examples/refit_folds.py) score the fit that keeps the
    readout higher (docs/accuracy.md)."""
    return max(range(len(candidates)), key=lambda i: (
        not candidates[i]["missing"], candidates[i]["score"],
        candidates[i]["kind"] == "readout", -i))
