"""Seed sweeps and parameter grids over bidgp runs, executed by GNU parallel on this machine,
over ssh on other hosts, or as a Slurm job array.

A sweep is planned into a results folder: one effective parameter file per run in
DIR/params/, one output per run in DIR/runs/. A run counts as finished only when its exit status
was 0, its output is a complete log and the classifier it was to write exists; the output is
written under a temporary name and renamed then, and a key file beside it holds a hash of the
effective parameter file and the data files, so an edited parameter or data file reruns.
"""
import collections
import os
import re

from . import cli, fileout, runlog
from .jobs import Job, job_script, read_small, remove, run_jobs
from .hosts import STATUS_MEANING
from .sweepplan import read_params, value_of


def _side(run, suffix):
    return run.outfile + suffix


def finished(run):
    """Whether a run's output is complete and belongs to the run's present inputs."""
    if read_small(_side(run, ".key")) != run.key + "\n":
        return False
    if run.solution and not os.path.isfile(run.solution):
        return False
    return os.path.exists(run.outfile) and runlog.read(run.outfile).complete


def _prepare(run):
    """Clears what an earlier attempt left, so nothing stale is taken for this run's result."""
    remove(run.outfile, _side(run, ".key"), _side(run, ".part"), _side(run, ".status"),
            _side(run, ".err"))
    if run.solution and os.path.isfile(run.solution):
        remove(run.solution)


SHELL_NOTICE = re.compile(r"(Aborted|Killed|Terminated|Segmentation fault)( \(core dumped\))?")


def _finish(run):
    """Promotes a run's output once it is sound; returns None or why the run failed."""
    status = read_small(_side(run, ".status"))
    if status is None:
        return "did not end (no exit status)"
    status = status.strip()
    if status != "0":
        # A shell's own notice of the signal ("Aborted", "Killed") is not the run's reason.
        err = [l for l in (read_small(_side(run, ".err")) or "").strip().splitlines()
               if not SHELL_NOTICE.fullmatch(l.strip())]
        meaning = STATUS_MEANING.get(int(status)) if re.fullmatch(r"\d+", status) else None
        return "exit status %s%s" % (status, (": " + err[-1]) if err else
                                     (" (%s)" % meaning) if meaning else "")
    part = _side(run, ".part")
    if not os.path.exists(part):
        return "exit status 0 but no output came back"
    log = runlog.read(part)
    if not log.complete:
        return "exit status 0 but the output is incomplete (%s)" % log.stopped
    if run.solution and not os.path.isfile(run.solution):
        return "exit status 0 but no classifier file %s" % run.solution
    os.replace(part, run.outfile)
    fileout.write_text(_side(run, ".key"), run.key + "\n")
    remove(_side(run, ".status"))
    if os.path.exists(_side(run, ".err")) and os.path.getsize(_side(run, ".err")) == 0:
        remove(_side(run, ".err"))
    return None


def sweep_jobs(runs, binary):
    """The Job of every run: bidgp on the effective parameter file in the run's folder."""
    jobs = []
    for r in runs:
        real = os.path.realpath
        jobs.append(Job(args=[binary, real(r.pfile)], cwd=r.cwd,
                        stdout=real(_side(r, ".part")), stderr=real(_side(r, ".err")),
                        status=real(_side(r, ".status")), inputs=[real(r.pfile)] + list(r.data),
                        outputs=[r.solution] if r.solution else []))
    return jobs


Outcome = collections.namedtuple("Outcome", "ran skipped failed interrupted")
Outcome.__doc__ = """ran: runs finished now; skipped: runs finished before; failed: (Run,
reason) pairs; interrupted: True after Ctrl-C (runs not finished then count as failed)."""


def execute(runs, binary, results=None, parallel_args=(), hosts=(), remote_program=None,
            retries=2, report=None, keep_fds=()):
    """Runs the runs that are not finished and promotes those that end soundly; results
    defaults to the runs' folder's parent. The runs inherit `keep_fds` (the results folder's
    lock, which then lasts until the last of them has ended)."""
    if results is None:
        results = os.path.dirname(os.path.dirname(runs[0].outfile)) if runs else "."
    todo = [r for r in runs if not finished(r)]
    skipped = len(runs) - len(todo)
    if not todo:
        return Outcome(0, skipped, [], False)
    if any(h.strip() != ":" for h in hosts):
        for r in todo:
            entries = read_params(r.pfile)
            for key in ("trainDataFile", "testDataFile"):
                v = value_of(entries, key)
                if v is not None and v.startswith("/"):
                    raise cli.UserError(
                        "%s %s is an absolute path: runs on other hosts read their data by "
                        "names relative to the parameter file's folder" % (key, v))
    for r in todo:
        _prepare(r)
    interrupted = False
    try:
        run_jobs(sweep_jobs(todo, os.path.abspath(binary)),
                 os.path.abspath(os.path.join(results, "joblog.txt")), parallel_args, hosts,
                 remote_program, retries, report, keep_fds=keep_fds)
    except KeyboardInterrupt:
        interrupted = True
    failed = []
    for r in todo:
        why = _finish(r)
        if why is not None:
            failed.append((r, why))
    return Outcome(len(todo) - len(failed), skipped, failed, interrupted)


# ---------------------------------------------------------------------------------------------
# Slurm

def slurm_script(runs, binary, results, sbatch_options=()):
    """A Slurm job-array script with one task per run: each runs bidgp on the run's effective
    parameter file into the results folder (which, with the data, must be on a file system
    the nodes share), exactly as a local sweep does; `collect` then promotes and tabulates."""
    jobs = sweep_jobs(runs, os.path.abspath(binary))
    logs = os.path.join(os.path.abspath(results), "slurm")
    lines = ["#!/bin/sh",
             "#SBATCH --job-name=bidgp-sweep",
             "#SBATCH --array=1-%d" % len(jobs),
             "#SBATCH --ntasks=1",
             "#SBATCH --output=%s/%%A_%%a.log" % logs]
    lines += ["#SBATCH %s" % o for o in sbatch_options]
    lines += ["# One array task per run of the sweep; bidgp-sweep --collect builds the table.",
              "PARALLEL_SSHLOGIN=:",
              'case "$SLURM_ARRAY_TASK_ID" in']
    for n, j in enumerate(jobs, 1):
        lines.append("%d) %s ;;" % (n, job_script(j)))
    lines += ['*) echo "no run for array task $SLURM_ARRAY_TASK_ID" >&2; exit 2 ;;', "esac", ""]
    return "\n".join(lines)


def write_slurm(runs, binary, results, sbatch_options=()):
    """Writes RESULTS/sweep.sbatch for the runs not yet finished; returns (path, count)."""
    todo = [r for r in runs if not finished(r)]
    path = os.path.join(results, "sweep.sbatch")
    if not todo:
        return None, 0
    for r in todo:
        _prepare(r)
    os.makedirs(os.path.join(results, "slurm"), exist_ok=True)
    fileout.write_text(path, slurm_script(todo, binary, results, sbatch_options))
    os.chmod(path, 0o755)
    return path, len(todo)


def collect(runs):
    """Promotes the runs a job array (or anything else) has ended soundly; an Outcome."""
    done, skipped, failed = 0, 0, []
    for r in runs:
        if finished(r):
            skipped += 1
            continue
        why = _finish(r)
        if why is None:
            done += 1
        else:
            failed.append((r, why))
    return Outcome(done, skipped, failed, False)
