"""The fit's choices, as pure functions of what the runs measured: the trainer's parameters
from the training data (docs/fit-rule.md), the settings a fit trains, the run and the setting
it keeps."""
from .cli import UserError

def choose_parameters(num_patterns, num_features, class_counts, time_budget=None):
    """The trainer's parameters from the training data's size, feature count and class counts
    (docs/fit-rule.md): small sets get the small examples' setting, large ones Shuttle's; the
    points per class never fall below the number of classes (one point of each class to
    start) and never above half the training patterns (the point population doubles)."""
    k = len(class_counts)
    if num_patterns <= 2000:
        p = {"numAgents": 20, "numTests": 40, "numEpochs": 1000, "maxIndSize": 16}
        if num_features <= 4:
            p["maxIndSize"] = 32
    else:
        p = {"numAgents": 50, "numTests": 100, "numEpochs": 250, "maxIndSize": 48}
    # The trainer doubles its point population from the training patterns, so it can hold at
    # most half of them; it needs one point per class.
    p["numTests"] = max(min(p["numTests"], num_patterns // 2), k)
    if 2 * p["numTests"] > num_patterns:
        raise UserError("%d training patterns are too few for %d classes (at least %d needed)"
                        % (num_patterns, k, 2 * k))
    if time_budget is not None:
        p["numEpochs"] = int(max(10, min(p["numEpochs"] * 4, epochs_within(
            time_budget, num_patterns, k, p["numAgents"], p["numTests"]))))
    p["minIndSize"] = 4
    p["outputMod"] = max(1, p["numEpochs"] // 10)
    return p


# A run's cost, from the trainer's own timing line (TRAINTIME) of one run of each shared data
# set at the rule's settings: each class's epoch auctions its points among its agents, so it
# costs about agents x points steps (0.26-0.45 ms at 20 agents and 40 points, 2.7 ms at 50 and
# 100), and the epoch reports measure the whole training set (shuttle: about 5 of its 9.6 s).
SECONDS_PER_AGENT_POINT = 5.2e-7
SECONDS_PER_PATTERN_CLASS = 1.2e-5


def run_seconds(epochs, num_patterns, k, agents, points):
    """A run's training time in seconds, roughly."""
    return (k * (epochs + 1) * agents * points * SECONDS_PER_AGENT_POINT +
            num_patterns * k * SECONDS_PER_PATTERN_CLASS)


def epochs_within(seconds, num_patterns, k, agents, points):
    """The epochs a run of these sizes trains in about `seconds`."""
    fixed = run_seconds(-1, num_patterns, k, agents, points)
    return (seconds - fixed) / (k * agents * points * SECONDS_PER_AGENT_POINT)


def candidate_settings(p, num_patterns, overridden=()):
    """The settings a fit trains, as (tag, parameters); the first is the rule's. Small sets
    with the rule's short programs also try programs of up to 32 instructions, and the fit
    keeps whichever setting's model has more training hits (docs/fit-rule.md): a second set
    of cheap runs is the one search that paid in the training-only comparison."""
    settings = [("", p)]
    if num_patterns <= 2000 and p["maxIndSize"] == 16 and "maxIndSize" not in overridden:
        settings.append(("-max32", dict(p, maxIndSize=32)))
    return settings


def param_text(p, seed, train, ntrain, test, ntest, nfeat, solution):
    lines = ["long seed %d" % seed, "string trainDataFile %s" % train,
             "long trainNumPatterns %d" % ntrain, "string testDataFile %s" % test,
             "long testNumPatterns %d" % ntest, "long numFeatures %d" % nfeat]
    for key in ("numTests", "numAgents", "numEpochs", "outputMod", "minIndSize", "maxIndSize"):
        lines.append("long %s %d" % (key, p[key]))
    for key in ("pBidDelete", "pBidAdd", "pBidMutate", "pBidSwap"):
        lines.append("double %s 0.5" % key)
    lines.append("string solutionFile %s" % solution)
    return "\n".join(lines) + "\n"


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
    return (result["fraction"] + result["balanced"]) / 2


def pick_model(candidates):
    """The index of the candidate to keep: one with every class first, then the higher score
    (a highest-bid model's training score, a readout's cross-validated one); on a tie the
    earlier candidate (the rule's setting before the longer programs, the highest-bid model
    before the readout over its seeds)."""
    return max(range(len(candidates)), key=lambda i: (not candidates[i]["missing"],
                                                      candidates[i]["score"], -i))
