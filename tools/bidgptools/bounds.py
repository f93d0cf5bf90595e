"""Bounds of bidgp-fit's options and of the trainer's parameters it may override, checked
before any work, so that a value out of range is a usage error rather than a run that fills
the disk, memory or time."""
import argparse
import difflib
import math

from .params import BY_KEY, FIT_LONGS, MAX_PROGRAM

# The trainer's parameters that --set may override, with their least values; the fit sets
# them all, and the seed has its own options.
SET_KEYS = {key: BY_KEY[key].low for key in FIT_LONGS}
MAX_SEEDS = 1000
# A year of training per run; its epochs still fit the trainer's long.
MAX_TIME_BUDGET = 365 * 24 * 3600
# What `--time-budget none` (the estimator's time_budget="none") gives: no budget at all.
NO_BUDGET = "none"
SEED_RANGE = (-(1 << 63), (1 << 63) - 1)  # the trainer reads its seed as a long
RULE_MIN_SIZE = BY_KEY["minIndSize"].fit  # the fit's minIndSize


def parse_set(items):
    """--set KEY=VALUE texts as a dict key -> int; raises ValueError with the usage message."""
    out = {}
    for item in items or []:
        key, eq, text = item.partition("=")
        if not eq or not key:
            raise ValueError("--set takes KEY=VALUE, not %r" % item)
        if key == "seed":
            raise ValueError("--set seed: the seeds are --base-seed and --seeds")
        if key not in SET_KEYS:
            near = difflib.get_close_matches(key, list(SET_KEYS), n=1, cutoff=0.6)
            raise ValueError("--set %s: not a parameter bidgp-fit sets (%s)%s" % (
                key, ", ".join(SET_KEYS), (" (did you mean %s?)" % near[0]) if near else ""))
        if key in out:
            raise ValueError("--set %s given twice" % key)
        try:
            value = int(text)
        except ValueError:
            raise ValueError("--set %s=%s: %s takes an integer" % (key, text, key))
        if value < SET_KEYS[key]:
            raise ValueError("--set %s=%d: %s must be at least %d" % (key, value, key,
                                                                    SET_KEYS[key]))
        if key.endswith("IndSize") and value > MAX_PROGRAM:
            raise ValueError("--set %s=%d: programs are at most %d instructions" % (
                key, value, MAX_PROGRAM))
        out[key] = value
    low = out.get("minIndSize", RULE_MIN_SIZE)
    if "maxIndSize" in out and out["maxIndSize"] < low:
        raise ValueError("--set maxIndSize=%d is below minIndSize %d" % (out["maxIndSize"], low))
    return out


def time_budget(text):
    """--time-budget's value: NO_BUDGET for 'none', else a number of seconds (checked with the
    other options)."""
    if text.strip().lower() == NO_BUDGET:
        return NO_BUDGET
    try:
        return float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("give a number of seconds or 'none', not %r" % text) \
            from None


def check_fit_options(a, seeds):
    """Raises ValueError with the usage message for an option of bidgp-fit out of bounds;
    `seeds` is the most seeds the fit may train (--seeds when given)."""
    if not 1 <= seeds <= MAX_SEEDS:
        raise ValueError("--seeds %d: give 1 to %d seeds" % (seeds, MAX_SEEDS))
    if not SEED_RANGE[0] <= a.base_seed <= SEED_RANGE[1] - (seeds - 1):
        raise ValueError("--base-seed %d: the seeds must fit the trainer's seed (a 64-bit "
                         "integer)" % a.base_seed)
    if a.jobs < 1:
        raise ValueError("-j %d: at least 1 run at once" % a.jobs)
    if getattr(a, "max_agents", None) is not None and a.max_agents < 1:
        raise ValueError("--max-agents %d: at least 1 agent" % a.max_agents)
    if a.time_budget not in (None, NO_BUDGET) and not (math.isfinite(a.time_budget) and
                                          0 < a.time_budget <= MAX_TIME_BUDGET):
        raise ValueError("--time-budget %s: give a number of seconds above 0 and at most %d"
                         % (a.time_budget, MAX_TIME_BUDGET))
    if a.num_features is not None and a.num_features < 1:
        raise ValueError("--num-features %d: at least 1" % a.num_features)
    parse_set(a.set)
