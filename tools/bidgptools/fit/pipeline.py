"""One-command fit: import, check, scale, choose parameters, train several seeds in parallel,
prune each, build the seed ensemble where it is better on the training data, write a model
folder. See docs/fit-rule.md for the parameter rule and the measurements behind it."""

import json
import os
import shutil
import sys
import threading
import time

import numpy as np

from .. import bounds, data, fileout, htmlreport, modeldir, scale, solution, tables
from ..cli import UserError, shown, usable_cores
from ..hosts import host_options
from ..jobs import WAIT_STEP, read_status
from . import plot, readout, strategy, threadshare
from .rule import (LARGE_PATTERNS, LARGE_TABLE_JOBS, MIN_BUDGET_EPOCHS, fit_budget,
                   longest_first, param_text, pick_model, run_seconds)
from .runs import FilesBackend, evaluate_all, train_seeds

def is_csv(path):
    return path.lower().endswith((".csv", ".tsv"))


def csv_options(a, warn, suspect=None):
    """bidgp-fit's CSV options as import_patterns takes them; warn(line) gets its warnings,
    suspect(warning) those of the training file's columns."""
    return {"label": a.label, "features": a.features,
            "delimiter": data.delimiter_option(a.delimiter), "header": a.header,
            "missing_dropped": a.drop_missing, "warn": warn, "suspect": suspect,
            "categorical": a.categorical, "drop_columns": a.drop_columns}


def import_data(path, out, classes, train_classes, num_features, options=None, found=None):
    """A CSV file imported as bidgp-data imports it (with `options`, from csv_options), or a
    pattern file as it is; a training CSV's columns and encoding go to columns.json beside
    `classes`, and a test CSV is encoded as its training file was. What the import found of
    the file (import_patterns' described) is appended to `found`. Returns the feature
    count."""
    options = options or {}
    found = [] if found is None else found
    if is_csv(path):
        if classes is None:
            encoding = None
            if train_classes:
                cols = os.path.join(os.path.dirname(train_classes), "columns.json")
                if os.path.exists(cols):
                    with open(cols, encoding="utf-8") as f:
                        encoding = json.load(f).get("encoding")
            return data.import_patterns(path, out, classes, train_classes, encoding=encoding,
                                        described=found.append, **options)
        # The training file: its columns go beside the classes, for predict to match by name
        # and encode as the training file was.
        n = data.import_patterns(path, out, classes, train_classes, described=found.append,
                                 **options)
        kept = {k: v for k, v in found[-1].items() if k not in ("counts", "warnings")}
        fileout.write_text(os.path.join(os.path.dirname(classes), "columns.json"),
                           json.dumps(kept, indent=1) + "\n")
        return n
    given = [k for k in ("label", "features", "delimiter", "header", "categorical",
                         "drop_columns") if options.get(k) is not None]
    if given or options.get("missing_dropped"):
        raise UserError("%s is a pattern file: --label, --features, --delimiter, --header, "
                        "--categorical, --drop-columns and --drop-missing are for CSV files"
                        % path)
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

    def said(line):
        print("bidgp-fit: " + line, file=sys.stderr)

    warnings = []
    options = csv_options(a, said, lambda w: (warnings.append(w), said(w["text"])))
    found = []
    nfeat = import_data(a.train, raw_train, classes, None, a.num_features, options, found)
    pats = scale.read_patterns(raw_train, nfeat)
    if not is_csv(a.train):
        labels = {int(q[1]) for q in pats}
        data.write_classes(classes, {c: str(c) for c in labels})
    d = {"names": read_classes(classes), "width": nfeat, "test": None, "ntest": len(pats),
         "warnings": warnings, "test_labels": None,
         "tables": {"train": found[0]["counts"] if found else None, "test": None}}
    test_pats = None
    if a.test:
        raw_test = os.path.join(model, "data", "test.raw")
        found = []
        import_data(a.test, raw_test, None, classes if is_csv(a.test) else None, nfeat,
                    dict(options, classes_shown="the classes of %s" % a.train), found)
        test_pats = scale.read_patterns(raw_test, nfeat)
        d["test_labels"] = [int(q[1]) for q in test_pats]
        d["tables"]["test"] = found[0]["counts"] if found else None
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
    # The file's patterns as it reads back (every value written as it was rounded).
    d["train_patterns"] = list(zip(rows, map(str, d["labels"])))
    scale.write_patterns(d["train"], d["train_patterns"])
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


SHARE_WORDS = {strategy.TRAINING_SHARE: "half", strategy.DEEP_TRAINING_SHARE: "a fifth",
               strategy.DEEP_READOUT_SHARE: "seven tenths"}


def budget_text(budget, lower_only, kept, run, runs, jobs,
                shares=(strategy.TRAINING_SHARE, strategy.READOUT_SHARE)):
    """The first line's account of the whole fit's budget (empty without one); `kept`: the
    rule's epochs were kept; `shares`: the training's and the readout's
    (strategy.budget_shares), the readout's told where it is not the usual one."""
    if budget is None:
        return ""
    words = [SHARE_WORDS[v] for v in shares]
    at_once = "%d runs, %d at once" % (runs, min(jobs, runs))
    readout_part = "" if shares[1] == strategy.READOUT_SHARE else \
        ", %s for the readout" % words[1]
    if not lower_only:
        return "; about %.3g s a run on one core (%s the %g s budget for %s%s)" % (
            run, words[0] if words[0] == "half" else words[0] + " of", budget, at_once,
            readout_part)
    return ("; the fit aims at %g s, as a fit of more than %d patterns does unless "
            "--time-budget says otherwise: about %.3g s a run on one core (%s of it for %s as "
            "at -j %d%s: the same model at every -j)" % (
                budget, LARGE_PATTERNS, run, "within " + words[0] if kept else words[0],
                at_once, LARGE_TABLE_JOBS, readout_part))


def budget_jobs(a):
    """The runs a time budget counts on at once: -j, but no more than the cores this process
    may use (more run at once, but each no faster), as the estimator counts its n_jobs."""
    return min(a.jobs, usable_cores())


def plan(a, d):
    """The trainer's parameters, the settings a fit trains, the seeds and the whole fit's
    budget: its seconds (or None) and whether it only lowers the epochs (rule.fit_budget), and
    whether the settings are the rule's own."""
    overrides = {k: int(v) for k, v in (kv.split("=", 1) for kv in a.set or [])}
    count = strategy.seed_count(len(d["labels"]), d["nfeat"], d["counts"], overrides, a.seeds)
    n, counts = len(d["labels"]), d["counts"]
    seconds, lower_only = fit_budget(n, a.time_budget, overrides)
    p, settings, shares = strategy.planned(n, d["nfeat"], counts, overrides, not a.no_search,
                                           seconds, count, budget_jobs(a), lower_only)
    rule_settings = strategy.plan(n, d["nfeat"], counts, overrides, not a.no_search)[1]
    kept = [q for _, q in settings] == [q for _, q in rule_settings]
    return p, settings, [a.base_seed + i for i in range(count)], (seconds, lower_only, kept,
                                                                  shares)


class Clock:
    """The fit's stages as they start, each told on standard error with the seconds since the
    fit began (unless `quiet`) and kept for summary.json; an indented text is a stage's
    progress, told the same way but not kept."""

    def __init__(self, quiet=False):
        self.start, self.quiet, self.stages = time.time(), quiet, []
        # _held: None, lines are told; a list, they are kept for release(); False, dropped.
        self._lock, self._held = threading.Lock(), None

    def elapsed(self):
        return time.time() - self.start

    def __call__(self, text):
        with self._lock:
            at = self.elapsed()
            if self._held is False:
                return  # the fit has failed: the work still ending beside it is not told
            if not text.startswith(" "):
                self.stages.append([text, round(at, 1)])
            line = "[%5.1f s] %s" % (at, text)
            if self._held is not None:
                self._held.append(line)
            elif not self.quiet:
                print(line, file=sys.stderr, flush=True)

    def hold(self):
        """Keeps the lines told from now on (while the runs' progress bar is drawn) for
        release()."""
        with self._lock:
            self._held = []

    def release(self, tell=True):
        """Tells the lines kept since hold(), or, with tell False (the fit failed), drops
        them and every line told from now on."""
        with self._lock:
            held, self._held = self._held or [], None if tell else False
            if tell and not self.quiet:
                for line in held:
                    print(line, file=sys.stderr, flush=True)


def choose_model(model, d, settings, seeds, readout_wanted, a, stage, max_agents=None,
                 training=None, budget=None):
    """Every candidate of every setting and the pick: the best cross-validated score on the
    training set (the training score alone where the readout is not wanted). Each step is
    told to `stage` as it starts. With `training` (a Training), a setting starts once its
    runs have ended, while the others train. `budget` is the readout's part of the whole fit's
    budget (strategy.ReadoutBudget), or None."""
    backend = FilesBackend(os.path.join(model, "runs"), d["run_train"], budget_jobs(a))
    candidates = strategy.candidates_of(
        backend, settings,
        lambda tag: [(s, run_name(s, tag), run_name(s, tag) + ".solution") for s in seeds],
        d["run_rows"], d["labels"], readout_wanted, a.jobs, names=d["names"], stage=stage,
        max_agents=max_agents, budget=budget,
        ready=None if training is None else
        lambda tag: training.wait_for([run_name(s, tag) for s in seeds]),
        lend=None if training is None else training.lend)
    return candidates, pick_model(candidates)


def run_name(seed, tag):
    return "seed%d%s" % (seed, tag)


class Training:
    """The runs of a fit while they train, for the work that starts beside them: a setting's
    candidates are scored once its own runs have ended, on the cores the runs still training
    leave free. A run has ended once its status file (written as its job ends) holds its exit
    status."""

    LOOK = 0.05  # seconds between looks at the status files

    def __init__(self, runs_dir, names, jobs):
        self._runs_dir, self._names, self._jobs = runs_dir, list(names), max(1, jobs)
        self._over, self._failed, self._threads = threading.Event(), False, None

    def _status(self, name):
        return read_status(os.path.join(self._runs_dir, name + ".status"))

    def over(self, failed):
        """The training has ended (`failed`: it failed or was interrupted, and the scoring's
        work not yet started is dropped)."""
        self._failed = failed
        if failed and self._threads is not None:
            self._threads.cancel()
        self._over.set()

    def wait_for(self, names):
        """Returns once the runs `names` have all ended soundly; raises
        threadshare.Cancelled once the training is over without that."""
        while True:
            over = self._over.is_set()
            status = [self._status(n) for n in names]
            if not self._failed and all(s == 0 for s in status):
                return
            if over or any(s not in (None, 0) for s in status):
                raise threadshare.Cancelled()
            self._over.wait(self.LOOK)

    def lend(self, threads):
        """Holds one of the scoring's slots (threadshare.Threads) for each run still training
        (at most jobs of them run), and gives each back as the runs end."""
        self._threads = threads
        if self._failed:
            threads.cancel()
        held = min(self._jobs, len(self._names))
        for _ in range(held):
            threads.take()

        def give_back():
            nonlocal held
            while held:
                left = 0 if self._over.is_set() else sum(
                    self._status(n) is None for n in self._names)
                while held > min(self._jobs, left):
                    threads.give()
                    held -= 1
                self._over.wait(self.LOOK)

        threading.Thread(target=give_back, daemon=True).start()


class Beside:
    """fn() in a thread of its own, begun by start(): result() waits for what it returns
    (raising what it raised), running it itself when it was not started."""

    def __init__(self, fn):
        self._fn, self._thread, self._out = fn, None, None

    def start(self):
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        try:
            self._out = (True, self._fn())
        except BaseException as err:
            self._out = (False, err)

    def wait(self):
        """Waits for fn to end, if it was started, whatever its outcome; in steps, so that a
        signal is handled meanwhile (jobs.waited)."""
        while self._thread is not None and self._thread.is_alive():
            self._thread.join(WAIT_STEP)

    def result(self):
        if self._thread is None:
            self._run()
        else:
            self.wait()
        ok, value = self._out
        if not ok:
            raise value
        return value


def write_model(model, d, pick):
    """model.txt: the chosen classifier with its input map and readout."""
    sol = solution.read(os.path.join(model, "runs", pick["model"]))
    if d["columns"] is not None:
        sol.set_inputs(d["width"], d["columns"])
    if pick["kind"] == "readout":
        sol.set_readout(np.asarray(pick["biases"], dtype=float),
                        np.asarray(pick["weights"], dtype=float))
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


def preload(readout_wanted):
    """Loads what the stages after training use, the readout's solver (when wanted) and
    matplotlib, while the runs train: about a second of imports that the runs' time hides. A
    failure is left for the stage itself to meet and report. The imports run in a thread of
    their own while this one waits in steps: a signal's handler runs in this thread, and one
    raised in the middle of an import left half-made objects whose teardown printed a
    traceback after "interrupted"."""
    def load():
        for step in ([readout.loaded] if readout_wanted else []) + [plot.preload]:
            try:
                step()
            except Exception:
                pass

    loading = threading.Thread(target=load, daemon=True)
    loading.start()
    while loading.is_alive():
        loading.join(WAIT_STEP)


def _fit(a, model, final, lock_fds=()):
    """The fit into the folder `model`, which becomes the folder `final`; the runs hold the
    folder's lock (`lock_fds`) until they end. Returns the summary's lines, for the caller to
    print once the model is in place."""
    clock = Clock(a.quiet)
    t0 = clock.start
    clock("importing and scaling the data")
    d = prepare_data(a, model)
    names = d["names"]
    p, settings, seeds, (budget, lower_only, kept, shares) = plan(a, d)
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
                  budget_text(budget, lower_only, kept,
                              max(run_seconds(k, q) for _, q in settings),
                              len(seeds) * len(settings),
                              LARGE_TABLE_JOBS if lower_only else budget_jobs(a), shares)))
    if budget is not None and not lower_only and "numEpochs" not in bounds.parse_set(a.set):
        per_run = strategy.run_budget(budget, len(seeds) * len(settings),
                                      budget_jobs(a), shares[0])
        least = [q for _, q in settings if q["numEpochs"] == MIN_BUDGET_EPOCHS and
                 run_seconds(k, q) > per_run]
        if least:
            print("bidgp-fit: --time-budget %g: %d epochs, the fewest a budget trains, take about "
                  "%.3g s a run on one core, beyond the %.3g s the budget gives a run" % (
                      budget, MIN_BUDGET_EPOCHS, run_seconds(k, least[0]), per_run),
                  file=sys.stderr)
    runs = [(tag, q, s) for tag, q in settings for s in seeds]
    at_once = strategy.runs_at_once(len(runs), a.jobs, a.jobs >= usable_cores() and
                                    not host_options(a.parallel_args)[0])
    clock("training %d runs, %d at once" % (len(runs), at_once))
    training = None
    if threadshare.at_once(len(settings), a.jobs) and not host_options(a.parallel_args)[0]:
        # A setting whose runs have all ended is scored while the others' train, on the
        # cores they leave free.
        training = Training(os.path.join(model, "runs"),
                            [run_name(s, tag) for tag, _, s in runs], a.jobs)
        clock.hold()
    # Started beside the runs when they are watched, else run here once they have ended.
    scoring = Beside(lambda: choose_model(model, d, settings, seeds, not a.no_readout, a,
                                          clock, a.max_agents, training,
                                          strategy.readout_budget(budget, lower_only, shares[1])))

    def beside_the_runs():
        preload(not a.no_readout)
        if training is not None:
            scoring.start()

    trained = False
    try:
        train_seeds(model, [(run_name(s, tag), params_of(q, s, tag)) for tag, q, s in runs],
                    at_once, a.parallel_args, k, [q["numEpochs"] for _, q, _ in runs], a.quiet,
                    [d["run_train"]] + ([d["run_test"]] if d["run_test"] else []), lock_fds,
                    beside_the_runs, longest_first(k, [q for _, q, _ in runs]))
        trained = True
        if training is not None:
            training.over(failed=False)
            clock.release()
        candidates, pick = scoring.result()
    except BaseException:
        if training is not None:
            # A failed or interrupted training, or Ctrl-C while the scoring ends: its work not
            # yet started is dropped, and the step under way ends before the folder it writes
            # in is left or removed.
            training.over(failed=True)
            if not trained:
                clock.release(tell=False)
            scoring.wait()
        raise
    chosen = candidates[pick]
    p = chosen["setting"]
    with open(os.path.join(model, "parameters.json"), "w") as f:
        json.dump(p, f, indent=1, sort_keys=True)
    sol = write_model(model, d, chosen)
    clock("measuring the model and writing the report")
    measured = evaluate_all("model.txt", [("data/train.txt", n)] + (
        [("data/test.txt", d["ntest"])] if a.test else []), model)
    tr, te = measured[0], measured[1] if a.test else None
    # The picture is drawn in a process of its own while the report is made: neither reads
    # the other, and the summary's "plot" is its file unless it could not be made.
    drawing = threadshare.Forked(plot.draw, model, chosen["outcome"]["best"]["run"], names,
                                 chosen["name"],
                                 [("training set", a.train, tr), ("test set", a.test, te)])
    try:
        summary = fit_summary(d, names, candidates, chosen, sol, tr, te, clock)

        def write_summary():
            with open(os.path.join(model, "summary.json"), "w") as f:
                json.dump(summary, f, indent=1, sort_keys=True)

        write_summary()
        htmlreport.write(model, a.train, a.test, patterns=d["train_patterns"])
    except BaseException:
        drawing.stop()
        raise
    drawn = drawing.result()
    if drawn != summary["plot"]:
        summary["plot"] = drawn
        write_summary()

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
    said += table_lines(summary, names, a.train, a.test)
    return said + ["time %.1f s" % (time.time() - t0)]


def fit_summary(d, names, candidates, chosen, sol, tr, te, clock):
    """summary.json's content (its "plot" the picture's file, until it is known not drawn)."""
    summary = {"train": tr, "test": te, "chosen": chosen["name"], "kind": chosen["kind"],
               "agents": len(sol.agents), "parameters": chosen["setting"],
               "seeds": chosen["outcome"]["results"], "inputs": d["columns"],
               "candidates": [{"name": c["name"], "kind": c["kind"], "score": c["score"],
                               "maxIndSize": c["setting"]["maxIndSize"],
                               "missing": c["missing"]} for c in candidates],
               "classes": {str(k): v for k, v in names.items()},
               "seconds": round(clock.elapsed(), 1), "plot": "plot.png",
               "stages": clock.stages}
    if chosen["kind"] == "readout" and chosen.get("path"):
        summary["readout_path"] = {"agents": [p[0] for p in chosen["path"]],
                                   "score": [p[1] for p in chosen["path"]],
                                   "loss": [p[2] for p in chosen["path"]],
                                   "error": chosen["path_error"],
                                   "chosen": chosen["path_chosen"]}
    summary.update(table_summary(d, names))
    return summary


def table_summary(d, names):
    """summary.json's account of the data: the warnings of the training file's columns, the
    majority class's baseline, what the import encoded and imputed."""
    base = tables.baseline(d["counts"], d["labels"], d["test_labels"])
    base["class"] = names.get(base["label"], str(base["label"]))
    return {"warnings": d["warnings"], "baseline": base, "data": d["tables"]}


def table_lines(summary, names, train, test):
    """The summary's lines of the baseline and of the missing values imputed."""
    base = summary["baseline"]
    out = [tables.baseline_line(base, base["class"], summary["train"], summary["test"])]
    parts = []
    for what, path in (("train", train), ("test", test)):
        counts = (summary["data"] or {}).get(what)
        if counts and (counts["imputed"] or counts["unseen"]):
            n, u = sum(counts["imputed"].values()), sum(counts["unseen"].values())
            parts.append("%s: %s" % (os.path.basename(path), ", ".join(
                [t for t in ("%d missing value%s imputed" % (n, "" if n == 1 else "s") if n
                             else "", "%d value%s not seen in training" % (
                                 u, "" if u == 1 else "s") if u else "") if t])))
    if parts:
        out.append("data: " + "; ".join(parts))
    return out
