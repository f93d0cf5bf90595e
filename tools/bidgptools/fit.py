"""One-command fit: import, check, scale, choose parameters, train several seeds in parallel,
prune each, build the seed ensemble where it is better on the training data, write a model
folder. See docs/fit-rule.md for the parameter rule and the measurements behind it."""

import json
import os
import shutil
import subprocess
import sys
import time

from . import data, modeldir, scale
from .cli import UserError
from .fitrule import candidate_settings, choose_parameters, param_text, pick_setting
from .fitruns import evaluate, fit_setting, train_seeds
from .solution import solution_actions

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(ROOT, "tools")


def is_csv(path):
    return path.lower().endswith((".csv", ".tsv"))


def csv_options(a, warn):
    """bidgp-fit's CSV options as import_patterns takes them; warn(line) gets its warnings."""
    return {"label": a.label, "features": a.features,
            "delimiter": data.delimiter_option(a.delimiter), "header": a.header,
            "missing_dropped": a.drop_missing, "warn": warn}


def import_data(path, out, classes, train_classes, num_features, options=None):
    """A CSV file imported as bidgp-data imports it (with `options`, from csv_options), or a
    pattern file as it is. Returns the feature count."""
    options = options or {}
    if is_csv(path):
        return data.import_patterns(path, out, classes, train_classes, **options)
    given = [k for k in ("label", "features", "delimiter", "header") if options.get(k) is not None]
    if given or options.get("missing_dropped"):
        raise UserError("%s is a pattern file: --label, --features, --delimiter, --header and "
                        "--drop-missing are for CSV files" % path)
    if num_features is None:
        raise UserError("%s is a pattern file: give --num-features N" % path)
    data.checked(path, num_features)
    shutil.copyfile(path, out)
    return num_features


def read_classes(path):
    return data.read_classes(path) if os.path.exists(path) else {}


def fit(a):
    """Fits into a model folder built whole beside -o and put in place when complete."""
    if shutil.which("parallel") is None:
        raise UserError("GNU parallel is needed (apt-get install parallel)")
    with modeldir.Build(a.output, a.force, [a.train, a.test]) as folder:
        return _fit(a, folder.path, folder.target)


def _fit(a, model, final):
    """The fit into the folder `model`, which becomes the folder `final`."""
    t0 = time.time()
    os.makedirs(os.path.join(model, "runs"), exist_ok=True)
    os.makedirs(os.path.join(model, "data"), exist_ok=True)
    classes = os.path.join(model, "classes.txt")
    raw_train = os.path.join(model, "data", "train.raw")
    options = csv_options(a, lambda line: print("bidgp-fit: " + line, file=sys.stderr))
    nfeat = import_data(a.train, raw_train, classes, None, a.num_features, options)
    pats = scale.read_patterns(raw_train, nfeat)
    if not is_csv(a.train):
        labels = {int(q[1]) for q in pats}
        data.write_classes(classes, {c: str(c) for c in labels})
    names = read_classes(classes)
    test_pats = None
    if a.test:
        raw_test = os.path.join(model, "data", "test.raw")
        import_data(a.test, raw_test, None, classes if is_csv(a.test) else None, nfeat, options)
        test_pats = scale.read_patterns(raw_test, nfeat)
    ranges = os.path.join(model, "ranges.txt")
    lo, hi = scale.learn(pats, nfeat)
    low, high = (0.0, 1.0)
    if a.no_scale:
        lo, hi = [0.0] * nfeat, [1.0] * nfeat  # the identity map
    scale.write_ranges(ranges, lo, hi, low, high)
    train = os.path.join(model, "data", "train.txt")
    scale.write_patterns(train, scale.apply(pats, lo, hi, low, high)[0])
    test = train
    ntest = len(pats)
    if test_pats is not None:
        test = os.path.join(model, "data", "test.txt")
        scale.write_patterns(test, scale.apply(test_pats, lo, hi, low, high)[0])
        ntest = len(test_pats)
    counts = {}
    for q in pats:
        counts[int(q[1])] = counts.get(int(q[1]), 0) + 1
    p = choose_parameters(len(pats), nfeat, counts, a.time_budget)
    overrides = dict(kv.split("=", 1) for kv in a.set or [])
    for k, v in overrides.items():
        p[k] = int(v)
    settings = candidate_settings(p, len(pats), list(overrides))
    if a.no_search:
        settings = settings[:1]
    seeds = [a.base_seed + i for i in range(a.seeds)]

    def params_of(q, s, tag):
        return param_text(q, s, "../data/train.txt", len(pats), "../" + os.path.relpath(test, model),
                          ntest, nfeat, "seed%d%s.solution" % (s, tag))

    if not a.quiet:
        print("%d training patterns, %d features, %d classes; agents %d, points %d, epochs %d, "
              "programs %d-%d%s; seeds %s" % (
                  len(pats), nfeat, len(counts), p["numAgents"], p["numTests"], p["numEpochs"],
                  p["minIndSize"], p["maxIndSize"],
                  "".join(" and %d-%d" % (q["minIndSize"], q["maxIndSize"])
                          for _, q in settings[1:]), " ".join(map(str, seeds))))
    runs_dir = os.path.join(model, "runs")
    train_seeds(model, [("seed%d%s" % (s, tag), params_of(q, s, tag))
                        for tag, q in settings for s in seeds],
                a.jobs, a.parallel_args, len(counts), p["numEpochs"], a.quiet,
                [train] + ([test] if a.test else []))
    outcomes = [fit_setting(runs_dir, tag, seeds, len(pats), names) for tag, _ in settings]
    pick = pick_setting(outcomes)
    chosen, chosen_name, best, results = (outcomes[pick][k] for k in
                                          ("chosen", "name", "best", "results"))
    p = settings[pick][1]
    if len(settings) > 1:
        chosen_name += ", programs %d-%d" % (p["minIndSize"], p["maxIndSize"])
    with open(os.path.join(model, "parameters.json"), "w") as f:
        json.dump(p, f, indent=1, sort_keys=True)
    shutil.copyfile(os.path.join(runs_dir, chosen), os.path.join(model, "model.txt"))
    tr = evaluate("model.txt", "data/train.txt", len(pats), model)
    te = evaluate("model.txt", os.path.relpath(test, model), ntest, model) if a.test else None
    cats, acts = solution_actions(os.path.join(model, "model.txt"))
    plot = None
    try:
        subprocess.run([sys.executable, os.path.join(TOOLS, "bidgp-plot"),
                        os.path.join(runs_dir, best["run"] + ".log"), "-o",
                        os.path.join(model, "plot.png")], check=True, capture_output=True)
        plot = "plot.png"
    except (subprocess.CalledProcessError, OSError):
        pass
    summary = {"train": tr, "test": te, "chosen": chosen_name, "agents": len(acts),
               "parameters": p, "seeds": results,
               "settings": [{"maxIndSize": q["maxIndSize"], "chosen": o["name"],
                             "train_hits": o["hits"], "missing": o["missing"]}
                            for (_, q), o in zip(settings, outcomes)],
               "classes": {str(k): v for k, v in names.items()},
               "seconds": round(time.time() - t0, 1), "plot": plot}
    with open(os.path.join(model, "summary.json"), "w") as f:
        json.dump(summary, f, indent=1, sort_keys=True)

    def line(what, r):
        det = " ".join("%s:%.2f" % (names.get(c, c), v) for c, v in sorted(r["detection"].items()))
        return "%s: hit fraction %.3f, balanced accuracy %.3f; detection %s" % (
            what, r["fraction"], r["balanced"], det)

    print("model: %s, %d agents -> %s" % (chosen_name, len(acts), os.path.join(final, "model.txt")))
    print(line("training", tr))
    if te:
        print(line("test", te))
    print("time %.1f s" % (time.time() - t0))
    return 0
