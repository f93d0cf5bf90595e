"""The fit's runs of the binaries: the seeds' training through GNU parallel with a progress
bar, pruning, merging and measuring their classifiers."""
import concurrent.futures
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from .. import data, fileout, runlog, scale, solution
from ..hosts import host_options
from ..jobs import Job, dying_with, run_jobs
from ..cli import UserError

EPOCH = re.compile(r"^STATS E(\d+) ")
START = re.compile(r"^PROGR START TRAINING FOR ACTION", re.M)


class Started:
    """A binary started with its output going to files of its own (not pipes, which a
    process that another thread forks meanwhile would hold open); text() waits for it and
    gives its standard output, or raises its last line of error when it failed. A wait that
    is interrupted ends it."""

    def __init__(self, cmd, cwd=None):
        self.cmd = cmd
        self._out, self._err = tempfile.TemporaryFile("w+"), tempfile.TemporaryFile("w+")
        try:
            self._process = subprocess.Popen(cmd, cwd=cwd, stdout=self._out, stderr=self._err,
                                             preexec_fn=dying_with())
        except BaseException:
            self._close()
            raise

    def _close(self):
        self._out.close()
        self._err.close()

    def stop(self):
        self._process.kill()
        self._process.wait()
        self._close()

    def text(self):
        try:
            code = self._process.wait()
        except BaseException:
            self.stop()
            raise
        try:
            self._out.seek(0)
            self._err.seek(0)
            out, err = self._out.read(), self._err.read()
        finally:
            self._close()
        if code != 0:
            said = (err or out).strip().splitlines()
            raise UserError("%s failed: %s" % (os.path.basename(self.cmd[0]), said[-1] if said
                                               else "exit status %d" % code))
        return out


def run(cmd, cwd=None):
    return Started(cmd, cwd).text()


def at_once(cmds, cwd=None):
    """The standard outputs of the commands, run at once; the first failure in order is
    raised once every one has ended or been ended."""
    started = []
    try:
        for cmd in cmds:
            started.append(Started(cmd, cwd))
        return [s.text() for s in started]
    except BaseException:
        for s in started:
            s.stop()  # nothing for one that has ended
        raise


def report(text):
    """Hit fraction, balanced accuracy, detection per class and the confusion matrix (rows
    the true classes, in the order of categories) of the last report line."""
    rep = runlog.parse(text).reports[-1]
    det = {c: r for c, r in runlog.detection_rates(rep).items() if r is not None}
    return {"hits": rep["hits"], "fraction": rep["fraction"],
            "balanced": statistics.mean(det.values()) if det else 0.0, "detection": det,
            "categories": rep["categories"], "confusion": rep["confusion"]}


def evaluate_all(model, sets, cwd):
    """Each (patterns, n) of `sets` measured by bidgp-predict at once: runs.report's results,
    in order."""
    return [report(out) for out in at_once(
        [[data.find_binary("bidgp-predict"), model, patterns, str(n)] for patterns, n in sets],
        cwd)]


class Progress:
    """Progress of the seeds' runs read from their epoch lines; a bar and the time left.
    `epochs` holds each run's numEpochs, in the order of `logs`."""

    def __init__(self, logs, actions, epochs, stream=sys.stderr):
        self.logs, self.actions, self.epochs = logs, actions, epochs
        self.total = sum(actions * (e + 1) for e in epochs)
        self.start, self.stream = time.time(), stream

    def done(self):
        n = 0
        for log, epochs in zip(self.logs, self.epochs):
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
                n += self.actions * (epochs + 1)
            elif started:
                n += (started - 1) * (epochs + 1) + last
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
                data_files, keep_fds=(), while_running=None, order=None):
    """Runs the trainer once per (name, parameter text) of runs_of through run_jobs
    (GNU parallel), with a progress bar read from the runs' epoch lines; `epochs` holds each
    run's numEpochs; the runs inherit `keep_fds` (the model folder's lock); while_running as
    for run_jobs. `order` (indices of runs_of) is the order they start in, by default as
    given; failures are told in the order of runs_of."""
    runs = os.path.join(model_dir, "runs")
    bidgp = data.find_binary("bidgp")
    job_list, logs = [], []
    for name, text in runs_of:
        base = os.path.join(runs, name)
        with open(base + ".params", "w") as f:
            f.write(text)
        job_list.append(Job(args=[bidgp, base + ".params"], cwd=runs, stdout=base + ".log",
                                  stderr=base + ".err", status=base + ".status",
                                  inputs=[base + ".params"] + data_files,
                                  outputs=[base + ".solution"]))
        logs.append(base + ".log")
    # Every run's parameters are checked before any run trains, at once: each check reads the
    # data files (some 0.07 s a run on digits). The first file in order that fails is told.
    with concurrent.futures.ThreadPoolExecutor(max(1, min(jobs, len(job_list)))) as pool:
        for _ in pool.map(lambda job: data.check_params(job.args[1], cwd=runs), job_list):
            pass
    hosts, rest = host_options(parallel_args)
    prog = Progress(logs, actions, epochs)
    stop = threading.Event()

    def show():  # beside the runs; run_jobs wants the main thread for its signal handlers
        while not stop.wait(0.5):
            prog.show()

    shower = threading.Thread(target=show, daemon=True)
    if not quiet:
        shower.start()
    order = list(range(len(job_list))) if order is None else list(order)
    try:
        # The bar above is the fit's; GNU parallel's would be a second one.
        started = run_jobs([job_list[i] for i in order], os.path.join(runs, "joblog.txt"),
                           ["-j", str(jobs)] + rest, hosts, bar=False, keep_fds=keep_fds,
                           while_running=while_running)
        results = [None] * len(job_list)
        for place, i in enumerate(order):
            results[i] = started[place]
    finally:
        stop.set()
        if not quiet:
            shower.join()
            prog.show(final=True)
    bad = [(name, r.status) for (name, _), r in zip(runs_of, results) if r.status != 0]
    if bad:
        raise UserError("training failed for %s: %s" % (
            ", ".join(name for name, _ in bad), failure_text(runs, *bad[0])))


def failure_text(runs, name, status):
    """What a failed run said: its error file's last line, else its exit status (a signal by
    name) and the file that holds its report."""
    err = os.path.join(runs, name + ".err")
    try:
        with open(err, encoding="utf-8", errors="replace") as f:
            said = [line.strip() for line in f.read(1 << 20).splitlines() if line.strip()]
    except OSError:
        said = []
    if said:
        return "%s (%s)" % (said[-1], err)
    if status is None:
        how = "it never ended"
    elif status > 128:
        try:
            how = "killed by %s" % signal.Signals(status - 128).name
        except ValueError:
            how = "exit status %d" % status
    else:
        how = "exit status %d" % status
    return "%s, with no error line; its report: %s" % (how, os.path.join(runs, name + ".log"))


class FilesBackend:
    """The fit strategy's classifiers as solution files in a runs folder, pruned and merged by
    the binaries and applied by the engine in this process on `threads` threads, as
    bidgp-predict applies them (strategy.py). Patterns are pattern files there, kept beside
    their rows; `train` is the training file."""

    def __init__(self, runs_dir, train, threads=1):
        self.dir, self.train = runs_dir, os.path.relpath(train, runs_dir)
        self.threads = max(1, threads)

    def data(self, rows, labels, name):
        if name is None:
            return (self.train, len(rows), rows)
        scale.write_patterns(os.path.join(self.dir, name),
                             [(r, str(int(c))) for r, c in zip(rows, labels)])
        return (name, len(rows), rows)

    def prune(self, model, pats, start, name):
        log = run([data.find_binary("bidgp-prune"), model, pats[0], str(pats[1]), "-o", name] +
                  (["--start", start] if start else []), cwd=self.dir)
        with open(os.path.join(self.dir, name.rsplit(".", 1)[0].replace(".solution", "") +
                               ".prune.log"), "w") as f:
            f.write(log)
        return name

    def merge(self, models, name):
        run([data.find_binary("bidgp-merge")] + list(models) + ["-o", name], cwd=self.dir)
        return name

    def subset(self, model, keep, name):
        fileout.write_text(os.path.join(self.dir, name),
                           solution.text(solution.subset(self.solution(model), keep)))
        return name

    def _rows(self, model, pats):
        import numpy as np
        X = np.asarray(pats[2], dtype=np.float64).reshape(pats[1], -1)
        return self.solution(model), X

    def winners(self, model, pats):
        return solution.winners(*self._rows(model, pats), self.threads)

    def bids(self, model, pats):
        sol, X = self._rows(model, pats)
        return sol.bids(X, self.threads)

    def solution(self, model):
        return solution.read(os.path.join(self.dir, model))


def named_classes(out):
    """The classes of bidgp-predict's per-pattern lines (INDEX CLASS BID), in order."""
    rows = [line.split() for line in out.splitlines()]
    return [int(r[1]) for r in rows if len(r) == 3 and r[0].isdigit()]
