"""One-command fit: import, check, scale, choose parameters, train several seeds in parallel,
prune each, build the seed ensemble where it is better on the training data, write a model
folder. See docs/fit-rule.md for the parameter rule and the measurements behind it."""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

from . import data, fileout, runlog, scale, sweep
from .cli import UserError

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(ROOT, "tools")

EPOCH = re.compile(r"^STATS E(\d+) ")
START = re.compile(r"^PROGR START TRAINING FOR ACTION", re.M)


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
        # Training time grows about linearly with the epochs; a budget in seconds per seed
        # scales them from the rule's figure (measured: 1.6 s for 1000 epochs on 100 patterns,
        # 9 s for 250 epochs on 43,500).
        per_epoch = (1.6 / 1000) * max(1.0, num_patterns / 400.0) * (k / 3.0)
        p["numEpochs"] = int(max(10, min(p["numEpochs"] * 4, time_budget / per_epoch)))
    p["minIndSize"] = 4
    p["outputMod"] = max(1, p["numEpochs"] // 10)
    return p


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


def run(cmd, cwd=None):
    r = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        said = (r.stderr or r.stdout).strip().splitlines()
        raise UserError("%s failed: %s" % (os.path.basename(cmd[0]), said[-1] if said else
                                           "exit status %d" % r.returncode))
    return r.stdout


def is_csv(path):
    return path.lower().endswith((".csv", ".tsv"))


def import_data(path, out, classes, train_classes, num_features):
    """A CSV file imported as bidgp-data imports it, or a pattern file as it is. Returns the
    feature count."""
    if is_csv(path):
        return data.import_patterns(path, out, classes, train_classes)
    if num_features is None:
        raise UserError("%s is a pattern file: give --num-features N" % path)
    data.checked(path, num_features)
    shutil.copyfile(path, out)
    return num_features


def read_classes(path):
    return data.read_classes(path) if os.path.exists(path) else {}


def report(text):
    """Hit fraction, balanced accuracy and detection per class of the last report line."""
    rep = runlog.parse(text).reports[-1]
    det = {c: r for c, r in runlog.detection_rates(rep).items() if r is not None}
    return {"hits": rep["hits"], "fraction": rep["fraction"],
            "balanced": statistics.mean(det.values()) if det else 0.0, "detection": det}


def evaluate(model, patterns, n, cwd):
    return report(run([data.find_binary("bidgp-predict"), model, patterns, str(n)], cwd=cwd))


def solution_actions(path):
    with open(path) as f:
        words = f.read().split()
    cats_at = words.index("categories")
    ncat = int(words[cats_at + 1])
    cats = [int(w) for w in words[cats_at + 2:cats_at + 2 + ncat]]
    at = cats_at + 2 + ncat
    n = int(words[at + 1])
    i, acts = at + 2, []
    for _ in range(n):
        acts.append(int(words[i + 1]))
        i += 4 + int(words[i + 3])
    return cats, acts


def missing_classes(path):
    cats, acts = solution_actions(path)
    return [c for c in cats if c not in set(acts)]


def complete_runs(results):
    """The runs with an agent for every training class; all of them when none has."""
    return [r for r in results if not r["missing"]] or results


def pick_best(results):
    """The run whose pruned classifier has the most training hits (then the smaller seed),
    among the runs with every class when there are any."""
    return max(complete_runs(results), key=lambda r: (r["train"]["hits"], -r["seed"]))


class Progress:
    """Progress of the seeds' runs read from their epoch lines; a bar and the time left."""

    def __init__(self, logs, actions, epochs, stream=sys.stderr):
        self.logs, self.total = logs, len(logs) * actions * (epochs + 1)
        self.epochs, self.start, self.stream = epochs, time.time(), stream

    def done(self):
        n = 0
        for log in self.logs:
            try:
                with open(log) as f:
                    text = f.read()
            except OSError:
                continue
            started = len(START.findall(text))
            last = 0
            for line in text.splitlines()[::-1]:
                m = EPOCH.match(line)
                if m:
                    last = int(m.group(1))
                    break
            if "RUSAGE" in text:
                n += self.total // len(self.logs)
            elif started:
                n += (started - 1) * (self.epochs + 1) + last
        return min(n, self.total)

    def show(self, final=False):
        f = self.done() / self.total if self.total else 1.0
        el = time.time() - self.start
        left = "%ds left" % (el * (1 - f) / f) if f > 0.02 and not final else ""
        bar = "#" * int(30 * f)
        self.stream.write("\rtraining [%-30s] %3d%% %5.0fs %s   " % (bar, 100 * f, el, left))
        if final:
            self.stream.write("\n")
        self.stream.flush()


def train_seeds(model_dir, runs_of, jobs, parallel_args, actions, epochs, quiet,
                data_files):
    """Runs the trainer once per (name, parameter text) of runs_of through sweep.run_jobs
    (GNU parallel), with a progress bar read from the runs' epoch lines."""
    runs = os.path.join(model_dir, "runs")
    bidgp = data.find_binary("bidgp")
    job_list, logs = [], []
    for name, text in runs_of:
        base = os.path.join(runs, name)
        with open(base + ".params", "w") as f:
            f.write(text)
        job_list.append(sweep.Job(args=[bidgp, base + ".params"], cwd=runs, stdout=base + ".log",
                                  stderr=base + ".err", status=base + ".status",
                                  inputs=[base + ".params"] + data_files,
                                  outputs=[base + ".solution"]))
        logs.append(base + ".log")
    hosts, rest = sweep.host_options(parallel_args)
    prog = Progress(logs, actions, epochs)
    stop = threading.Event()

    def show():  # beside the runs; run_jobs wants the main thread for its signal handlers
        while not stop.wait(0.5):
            prog.show()

    shower = threading.Thread(target=show, daemon=True)
    if not quiet:
        shower.start()
    try:
        # The bar above is the fit's; GNU parallel's would be a second one.
        results = sweep.run_jobs(job_list, os.path.join(runs, "joblog.txt"),
                                 ["-j", str(jobs)] + rest, hosts, bar=False)
    finally:
        stop.set()
        if not quiet:
            shower.join()
            prog.show(final=True)
    bad = [name for (name, _), r in zip(runs_of, results) if r.status != 0]
    if bad:
        raise UserError("training failed for %s: see %s" % (
            ", ".join(bad), os.path.join(runs, bad[0] + ".err")))


def pick_setting(outcomes):
    """The setting whose model has every class and the most training hits; on a tie the
    earlier one (the rule's, with the shorter programs)."""
    return max(range(len(outcomes)), key=lambda i: (not outcomes[i]["missing"],
                                                    outcomes[i]["hits"], -i))


def fit_setting(runs_dir, tag, seeds, n, names):
    """Prunes each seed's classifier of one setting on the training set, then the union of
    the seeds with every class, searched forward from the best seed's pruned classifier; the
    union is kept where it has more training hits. Returns the setting's choice."""
    prune = data.find_binary("bidgp-prune")
    results = []
    for s in seeds:
        name = "seed%d%s" % (s, tag)
        sol = name + ".solution"
        missing = missing_classes(os.path.join(runs_dir, sol))
        if missing:
            print("%s: no agent for class %s" % (
                name.replace("seed", "seed ", 1),
                ", ".join("%d (%s)" % (c, names.get(c, c)) for c in missing)))
        log = run([prune, sol, "../data/train.txt", str(n), "-o", sol + ".pruned"], cwd=runs_dir)
        with open(os.path.join(runs_dir, name + ".prune.log"), "w") as f:
            f.write(log)
        tr = evaluate(sol + ".pruned", "../data/train.txt", n, runs_dir)
        results.append({"seed": s, "run": name, "train": tr, "missing": missing})
    complete = complete_runs(results)
    best = pick_best(results)
    chosen = best["run"] + ".solution.pruned"
    chosen_name = "seed %d" % best["seed"]
    hits = best["train"]["hits"]
    members = [r["run"] + ".solution" for r in complete]
    if len(members) > 1:
        union = "union%s" % tag
        run([data.find_binary("bidgp-merge")] + members + ["-o", union + ".solution"], cwd=runs_dir)
        log = run([prune, union + ".solution", "../data/train.txt", str(n), "-o",
                   union + ".pruned", "--start", chosen], cwd=runs_dir)
        with open(os.path.join(runs_dir, union + ".prune.log"), "w") as f:
            f.write(log)
        ens = evaluate(union + ".pruned", "../data/train.txt", n, runs_dir)
        if ens["hits"] > hits:
            chosen, chosen_name = union + ".pruned", "ensemble of %d seeds" % len(members)
            hits = ens["hits"]
    return {"chosen": chosen, "name": chosen_name, "best": best, "results": results,
            "hits": hits, "missing": best["missing"]}


def fit(a):
    t0 = time.time()
    if shutil.which("parallel") is None:
        raise UserError("GNU parallel is needed (apt-get install parallel)")
    model = os.path.abspath(a.output)
    os.makedirs(os.path.join(model, "runs"), exist_ok=True)
    os.makedirs(os.path.join(model, "data"), exist_ok=True)
    classes = os.path.join(model, "classes.txt")
    raw_train = os.path.join(model, "data", "train.raw")
    nfeat = import_data(a.train, raw_train, classes, None, a.num_features)
    pats = scale.read_patterns(raw_train, nfeat)
    if not is_csv(a.train):
        labels = {int(q[1]) for q in pats}
        data.write_classes(classes, {c: str(c) for c in labels})
    names = read_classes(classes)
    test_pats = None
    if a.test:
        raw_test = os.path.join(model, "data", "test.raw")
        import_data(a.test, raw_test, None, classes if is_csv(a.test) else None, nfeat)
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

    print("model: %s, %d agents -> %s" % (chosen_name, len(acts), os.path.join(model, "model.txt")))
    print(line("training", tr))
    if te:
        print(line("test", te))
    print("time %.1f s" % (time.time() - t0))
    return 0


def predict(a):
    model = os.path.abspath(a.model)
    names = read_classes(os.path.join(model, "classes.txt"))
    lo, hi, low, high = scale.read_ranges(os.path.join(model, "ranges.txt"))
    nfeat = len(lo)
    tmp = os.path.join(model, "data", "predict.raw")
    if is_csv(a.data):
        import_data(a.data, tmp, None, os.path.join(model, "classes.txt"), nfeat)
        pats = scale.read_patterns(tmp, nfeat)
    else:
        with open(a.data) as f:
            tokens = f.read().split()
        width = nfeat + (0 if a.no_labels else 1)
        if not tokens or len(tokens) % width:
            raise UserError("%s: not patterns of %d features%s" % (
                a.data, nfeat, "" if a.no_labels else " and a label"))
        pats = [([float(t) for t in tokens[i:i + nfeat]], "0")
                for i in range(0, len(tokens), width)]
    scaled = os.path.join(model, "data", "predict.txt")
    # Features only: the predictions are asked for with --no-labels.
    scale.write_patterns(scaled, [(f, None) for f, _ in scale.apply(pats, lo, hi, low, high)[0]])
    out = run([data.find_binary("bidgp-predict"), "model.txt", "data/predict.txt", str(len(pats)),
               "--no-labels"], cwd=model)
    rows = ["class"]
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            rows.append(str(names.get(int(parts[1]), parts[1])))
    text = "\n".join(rows) + "\n"
    if a.output:
        fileout.write_text(a.output, text, inputs=[a.data])
    else:
        sys.stdout.write(text)
    return 0
