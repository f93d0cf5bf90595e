"""One-command fit: import, check, scale, choose parameters, train several seeds in parallel,
prune each, build the seed ensemble where it is better on the training data, write a model
folder. See docs/fit-rule.md for the parameter rule and the measurements behind it."""

import json
import os
import shutil
import sys
import time

from . import bounds, data, fileout, fitplot, htmlreport, modeldir, scale, solution, strategy
from .cli import UserError, shown
from .fitrule import MIN_BUDGET_EPOCHS, param_text, pick_model, run_seconds
from .fitruns import FilesBackend, evaluate, train_seeds

def is_csv(path):
    return path.lower().endswith((".csv", ".tsv"))


def csv_options(a, warn):
    """bidgp-fit's CSV options as import_patterns takes them; warn(line) gets its warnings."""
    return {"label": a.label, "features": a.features,
            "delimiter": data.delimiter_option(a.delimiter), "header": a.header,
            "missing_dropped": a.drop_missing, "warn": warn}


def import_data(path, out, classes, train_classes, num_features, options=None):
    """A CSV file imported as bidgp-data imports it (with `options`, from csv_options), or a
    pattern file as it is; a training CSV's columns go to columns.json beside `classes`.
    Returns the feature count."""
    options = options or {}
    if is_csv(path):
        if classes is None:
            return data.import_patterns(path, out, classes, train_classes, **options)
        # The training file: its columns go beside the classes, for predict to match by name.
        found = []
        n = data.import_patterns(path, out, classes, train_classes, described=found.append,
                                 **options)
        fileout.write_text(os.path.join(os.path.dirname(classes), "columns.json"),
                           json.dumps(found[0], indent=1) + "\n")
        return n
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


def prepare_data(a, model):
    """Imports, scales and places the data in the model folder. Returns what the rest of the
    fit reads: the class names, the data's width, the scaled patterns, the files the model
    reads (data/train.txt, data/test.txt, full width) and the files the runs train on (the
    placed features, when the data have more than a program can address)."""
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
    d = {"names": read_classes(classes), "width": nfeat, "test": None, "ntest": len(pats)}
    test_pats = None
    if a.test:
        raw_test = os.path.join(model, "data", "test.raw")
        import_data(a.test, raw_test, None, classes if is_csv(a.test) else None, nfeat,
                    dict(options, classes_shown="the classes of %s" % a.train))
        test_pats = scale.read_patterns(raw_test, nfeat)
    lo, hi = strategy.ranges([f for f, *_ in pats], not a.no_scale)
    low, high = (0.0, 1.0)
    scale.write_ranges(os.path.join(model, "ranges.txt"), lo, hi, low, high)
    d["labels"] = [int(q[1]) for q in pats]
    d["counts"] = {}
    for c in d["labels"]:
        d["counts"][c] = d["counts"].get(c, 0) + 1
    if len(d["counts"]) < 2:
        raise UserError("%s holds one class (%s): a classifier needs at least 2" % (
            a.train, d["names"].get(d["labels"][0], d["labels"][0]) if d["labels"] else "none"))
    rows = strategy.scaled_rows([f for f, *_ in pats], lo, hi)
    d["train"] = os.path.join(model, "data", "train.txt")
    scale.write_patterns(d["train"], list(zip(rows, map(str, d["labels"]))))
    test_rows = None
    if test_pats is not None:
        d["test"] = os.path.join(model, "data", "test.txt")
        test_rows = strategy.scaled_rows([f for f, *_ in test_pats], lo, hi)
        scale.write_patterns(d["test"], list(zip(test_rows, [q[1] for q in test_pats])))
        d["ntest"] = len(test_pats)
    d["columns"] = strategy.placement(rows, d["labels"], not a.no_placement)
    d["run_train"], d["run_test"], d["nfeat"] = d["train"], d["test"], nfeat
    d["run_rows"] = strategy.placed(rows, d["columns"])
    if d["columns"] is not None:
        d["nfeat"] = len(d["columns"])
        d["run_train"] = os.path.join(model, "data", "train.placed.txt")
        scale.write_patterns(d["run_train"], list(zip(d["run_rows"], map(str, d["labels"]))))
        if test_rows is not None:
            d["run_test"] = os.path.join(model, "data", "test.placed.txt")
            scale.write_patterns(d["run_test"], list(zip(strategy.placed(test_rows, d["columns"]),
                                                         [q[1] for q in test_pats])))
    if test_pats is not None and not {int(q[1]) for q in test_pats} >= set(d["counts"]):
        # The trainer's test phase stops at a class the test set lacks: the runs report on
        # the training set then, and bidgp-predict measures the test set on its classes.
        d["run_test"] = None
    return d


def plan(a, d):
    """The trainer's parameters, the settings a fit trains and the seeds."""
    overrides = {k: int(v) for k, v in (kv.split("=", 1) for kv in a.set or [])}
    p, settings = strategy.plan(len(d["labels"]), d["nfeat"], d["counts"], overrides,
                                not a.no_search, a.time_budget)
    return p, settings, [a.base_seed + i for i in range(a.seeds)]


def choose_model(model, d, settings, seeds, readout_wanted, jobs, quiet=False):
    """Every candidate of every setting and the pick: the best cross-validated score on the
    training set (the training score alone where the readout is not wanted). Each step is
    told on standard error, after the training's progress bar, unless `quiet`."""
    started = time.time()

    def stage(text):
        if not quiet:
            print("%s (%.0f s)" % (text, time.time() - started), file=sys.stderr, flush=True)

    backend = FilesBackend(os.path.join(model, "runs"), d["run_train"])
    candidates = strategy.candidates_of(
        backend, settings,
        lambda tag: [(s, "seed%d%s" % (s, tag), "seed%d%s.solution" % (s, tag)) for s in seeds],
        d["run_rows"], d["labels"], readout_wanted, jobs, names=d["names"], stage=stage)
    return candidates, pick_model(candidates)


def write_model(model, d, pick):
    """model.txt: the chosen classifier with its input map and readout."""
    sol = solution.read(os.path.join(model, "runs", pick["model"]))
    if d["columns"] is not None:
        sol.inputs = (d["width"], d["columns"])
    if pick["kind"] == "readout":
        sol.readout = (pick["biases"], pick["weights"])
    fileout.write_text(os.path.join(model, "model.txt"), solution.text(sol))
    return sol


def fit(a):
    """Fits into a model folder built whole beside -o and put in place when complete."""
    if shutil.which("parallel") is None:
        raise UserError("GNU parallel is needed (apt-get install parallel)")
    with modeldir.Build(a.output, a.force, [a.train, a.test]) as folder:
        said = _fit(a, folder.path, folder.target, folder.lock_fds)
    # Told once the model is in place (the report and the plot were written before).
    for line in said:
        print(line)
    return 0


def _fit(a, model, final, lock_fds=()):
    """The fit into the folder `model`, which becomes the folder `final`; the runs hold the
    folder's lock (`lock_fds`) until they end."""
    t0 = time.time()
    d = prepare_data(a, model)
    names = d["names"]
    p, settings, seeds = plan(a, d)
    n = len(d["labels"])

    def params_of(q, s, tag):
        return param_text(q, s, os.path.relpath(d["run_train"], os.path.join(model, "runs")), n,
                          os.path.relpath(d["run_test"] or d["run_train"],
                                          os.path.join(model, "runs")),
                          d["ntest"] if d["run_test"] else n, d["nfeat"],
                          "seed%d%s.solution" % (s, tag))

    k = len(d["counts"])
    if not a.quiet:
        print("%d training patterns, %d features%s, %d classes; agents %d, points %d, epochs %d, "
              "programs %d-%d%s; seeds %s%s" % (
                  n, d["width"], "" if d["columns"] is None else
                  " (the %d most informative placed)" % d["nfeat"], k,
                  p["numAgents"], p["numTests"], p["numEpochs"], p["minIndSize"], p["maxIndSize"],
                  "".join(" and %d-%d%s" % (q["minIndSize"], q["maxIndSize"],
                                            "" if q["numEpochs"] == p["numEpochs"] else
                                            " (%d epochs)" % q["numEpochs"])
                          for _, q in settings[1:]), " ".join(map(str, seeds)),
                  "" if a.time_budget is None else "; about %.3g s a run on one core" % max(
                      run_seconds(k, q) for _, q in settings)))
    if a.time_budget is not None and "numEpochs" not in bounds.parse_set(a.set):
        least = [q for _, q in settings if q["numEpochs"] == MIN_BUDGET_EPOCHS and
                 run_seconds(k, q) > a.time_budget]
        if least:
            print("bidgp-fit: --time-budget %g: %d epochs, the fewest a budget trains, take about "
                  "%.3g s a run on one core" % (a.time_budget, MIN_BUDGET_EPOCHS,
                                                run_seconds(k, least[0])), file=sys.stderr)
    runs = [(tag, q, s) for tag, q in settings for s in seeds]
    train_seeds(model, [("seed%d%s" % (s, tag), params_of(q, s, tag)) for tag, q, s in runs],
                a.jobs, a.parallel_args, k, [q["numEpochs"] for _, q, _ in runs], a.quiet,
                [d["run_train"]] + ([d["run_test"]] if d["run_test"] else []), lock_fds)
    candidates, pick = choose_model(model, d, settings, seeds, not a.no_readout, a.jobs,
                                    a.quiet)
    chosen = candidates[pick]
    p = chosen["setting"]
    with open(os.path.join(model, "parameters.json"), "w") as f:
        json.dump(p, f, indent=1, sort_keys=True)
    sol = write_model(model, d, chosen)
    tr = evaluate("model.txt", "data/train.txt", n, model)
    te = evaluate("model.txt", "data/test.txt", d["ntest"], model) if a.test else None
    plot = fitplot.draw(model, chosen["outcome"]["best"]["run"], names, chosen["name"],
                        [("training set", a.train, tr), ("test set", a.test, te)])
    summary = {"train": tr, "test": te, "chosen": chosen["name"], "kind": chosen["kind"],
               "agents": len(sol.agents), "parameters": p, "seeds": chosen["outcome"]["results"],
               "inputs": d["columns"],
               "candidates": [{"name": c["name"], "kind": c["kind"], "score": c["score"],
                               "maxIndSize": c["setting"]["maxIndSize"],
                               "missing": c["missing"]} for c in candidates],
               "classes": {str(k): v for k, v in names.items()},
               "seconds": round(time.time() - t0, 1), "plot": plot}
    with open(os.path.join(model, "summary.json"), "w") as f:
        json.dump(summary, f, indent=1, sort_keys=True)
    htmlreport.write(model, a.train, a.test)

    def line(what, r):
        det = " ".join("%s:%.2f" % (shown(names.get(c, c)), v)
                       for c, v in sorted(r["detection"].items()))
        return "%s: hit fraction %.3f, balanced accuracy %.3f; detection %s" % (
            what, r["fraction"], r["balanced"], det)

    said = ["model: %s, %d agents -> %s" % (chosen["name"], len(sol.agents),
                                            os.path.join(final, "model.txt")),
            line("training", tr)]
    if te:
        said.append(line("test", te))
    return said + ["time %.1f s" % (time.time() - t0)]
