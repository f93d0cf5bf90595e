"""The trainer's parameters, written once: each key with its type, the values the trainer
takes, what it means and what bidgp-fit gives it. Every other list of them is made from this
table: bidgp-check's table (src/files/paramtable.h, made by running this file, and checked
against it by tools/tests/test_params.py), the fit's bounds and --set keys (bounds.py), the
parameter files the fit writes (fit.rule.param_text) and the estimator's checks
(python/bidgp)."""
import collections
import sys

# key, type word ("long", "double" or "string"), least and greatest value the trainer takes
# (None: no bound but the type's), whether every run needs it, its meaning, and the fit's
# value: RULE where the fit's rule chooses it from the data (--set overrides it), a number
# the fit always writes unless overridden, or None where the fit fills it in from the data
# files, the seed options or the model folder.
Param = collections.namedtuple("Param", "key kind low high needed meaning fit")
RULE = "rule"

PARAMS = (
    Param("seed", "long", None, None, True, "seed of the random generator", None),
    Param("trainDataFile", "string", None, None, True, "training pattern file", None),
    Param("trainNumPatterns", "long", 1, None, True, "patterns read from the training file",
          None),
    Param("testDataFile", "string", None, None, True, "test pattern file", None),
    Param("testNumPatterns", "long", 1, None, True, "patterns read from the test file", None),
    Param("numFeatures", "long", 1, None, True, "features per pattern", None),
    Param("numTests", "long", 1, None, True, "points per class population", RULE),
    Param("numAgents", "long", 1, None, True, "agents per class population", RULE),
    Param("numEpochs", "long", 0, None, True, "last epoch (epochs 0 to numEpochs run)", RULE),
    Param("outputMod", "long", 1, None, True, "an epoch line every outputMod epochs", RULE),
    Param("minIndSize", "long", 1, None, True, "least program size of a random agent", 4),
    Param("maxIndSize", "long", 1, None, True, "programs stay below this size", RULE),
    Param("pBidDelete", "double", 0, 1, True, "probability of deleting an instruction", 0.5),
    Param("pBidAdd", "double", 0, 1, True, "probability of inserting an instruction", 0.5),
    Param("pBidMutate", "double", 0, 1, True, "probability of flipping a bit", 0.5),
    Param("pBidSwap", "double", 0, 1, True, "probability of exchanging two instructions", 0.5),
    Param("solutionFile", "string", None, None, False, "where the classifier is saved", None),
)
BY_KEY = {p.key: p for p in PARAMS}
# The whole-number keys the fit chooses (its rule or a fixed value), which --set may override.
FIT_LONGS = tuple(p.key for p in PARAMS if p.kind == "long" and p.fit is not None)
# The variation probabilities: the fit writes them as they are.
DOUBLES = tuple(p.key for p in PARAMS if p.kind == "double")

# Programs longer than this fill memory long before they help (a population holds thousands).
MAX_PROGRAM = 1 << 16


def most_points(num_patterns):
    """The largest point population of a run on num_patterns training patterns: every epoch
    draws as many new points as there are, each a distinct pattern, so at most half of them."""
    return num_patterns // 2


def points_fit(points, num_patterns, num_classes):
    """Whether a point population of `points` trains on num_patterns patterns of num_classes
    classes: one point per class at least, and room to double."""
    return num_classes <= points <= most_points(num_patterns)


def cpp_table():
    """The C++ header of bidgp-check's table (src/files/paramtable.h)."""
    def bound(x, none):
        return none if x is None else repr(float(x))

    rows = ["    {\"%s\", ParamKind::k%s, %s, %s}," % (
        p.key, p.kind.capitalize(), bound(p.low, "-kAnyValue"), bound(p.high, "kAnyValue"))
            for p in PARAMS if p.needed]
    return "\n".join([
        "// Made by tools/bidgptools/params.py from its table of the trainer's parameters:",
        "// change the table and run `python3 tools/bidgptools/params.py > "
        "src/files/paramtable.h`.",
        "#pragma once",
        "",
        "enum class ParamKind { kLong, kDouble, kString };",
        "",
        "// No bound but the type's.",
        "constexpr double kAnyValue = 1e300;",
        "",
        "// A key every run needs, its type and its least and greatest values.",
        "struct NeededParam {",
        "    const char* key;",
        "    ParamKind kind;",
        "    double low, high;",
        "};",
        "",
        "const NeededParam kNeededParams[] = {"] + rows + ["};", ""])


if __name__ == "__main__":
    sys.stdout.write(cpp_table())
