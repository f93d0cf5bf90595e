"""Seed sweeps and parameter grids over bidgp runs, executed by GNU parallel on this machine,
over ssh on other hosts, or as a Slurm job array.

A sweep is planned into a results folder: one effective parameter file per run in
DIR/params/, one output per run in DIR/runs/. A run counts as finished only when its exit status
was 0, its output is a complete log and the classifier it was to write exists; the output is
written under a temporary name and renamed then, and a key file beside it holds a hash of the
effective parameter file and the data files, so an edited parameter or data file reruns.
"""
import collections
import hashlib
import itertools
import os
import re
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tarfile

from . import cli, fileout, runlog

# Exit statuses of a job that say the host, not the run, failed: ssh could not connect or lost
# the connection (255), the files did not arrive (125), the program is missing there (126, 127).
HOST_FAULTS = (125, 126, 127, 255)


def read_params(path):
    """The entries of a parameter file as [type, key, value] triples, in file order."""
    try:
        with open(path, encoding="utf-8") as f:
            words = f.read().split()
    except UnicodeDecodeError:
        raise cli.UserError("%s is not a parameter file (not text)" % path)
    return [words[i:i + 3] for i in range(0, len(words) - 2, 3)]


def _type_of(value):
    if re.fullmatch(r"-?\d+", value):
        return "long"
    try:
        float(value)
        return "double"
    except ValueError:
        return "string"


def with_values(entries, values):
    """The entries with `values` (key -> text) set: every entry of a key gets the value (bidgp
    reads the first of a type; no stale one stays behind), a new key is added first with a
    guessed type."""
    out = [list(e) for e in entries]
    for key, value in values.items():
        hit = False
        for e in out:
            if e[1] == key:
                e[2] = value
                hit = True
        if not hit:
            out.insert(0, [_type_of(value), key, value])
    return out


def configurations(grid):
    """Every combination of the grid's values, as ordered (key, value) lists."""
    keys = [k for k, _ in grid]
    return [list(zip(keys, combo)) for combo in itertools.product(*[v for _, v in grid])]


def config_name(config):
    if not config:
        return "base"
    return ",".join("%s=%s" % kv for kv in config)


def _safe(name):
    return re.sub(r"[^A-Za-z0-9=.,_-]", "_", name)


def _unique(values):
    return list(dict.fromkeys(values))


def parse_seeds(seeds):
    """Seeds as the texts bidgp reads them, duplicates dropped (7 and 07 are one seed)."""
    out = []
    for s in seeds:
        if not re.fullmatch(r"[-+]?\d+", s):
            raise cli.UserError("a seed must be an integer: %r" % s)
        out.append(str(int(s)))
    return _unique(out)


def parse_grid(options, entries):
    """--grid KEY=V1,V2 texts as (key, values) pairs, checked against the parameter file: the
    key must be one of its keys (not seed, which --seeds sets, nor solutionFile, which the
    sweep sets), every value must read as the key's type; duplicate values are dropped."""
    types = {}
    for t, k, _ in entries:
        types.setdefault(k, t)
    grid = []
    for option in options:
        if "=" not in option:
            raise cli.UserError("--grid takes KEY=V1,V2,...: %r" % option)
        key, text = option.split("=", 1)
        if key == "seed":
            raise cli.UserError("seed is not a grid key: give the seeds with --seeds")
        if key == "solutionFile":
            raise cli.UserError("solutionFile is not a grid key: the sweep names every "
                                "run's classifier (see --keep-solutions)")
        if key not in types:
            near = [k for k in types if k.lower() == key.lower() or k.lower().startswith(
                key.lower()) or key.lower().startswith(k.lower())]
            raise cli.UserError("--grid %s: no such key in the parameter file%s" % (
                key, (" (did you mean %s?)" % near[0]) if near else ""))
        if any(k == key for k, _ in grid):
            raise cli.UserError("--grid %s given twice: list all its values in one --grid" % key)
        values = _unique(text.split(","))
        for v in values:
            if v == "" or re.search(r"\s", v):
                raise cli.UserError("--grid %s: empty value or value with a blank: %r" % (key, v))
            if types[key] == "long" and not re.fullmatch(r"[-+]?\d+", v):
                raise cli.UserError("--grid %s: %s takes integers, not %r" % (key, key, v))
            if types[key] == "double":
                try:
                    float(v)
                except ValueError:
                    raise cli.UserError("--grid %s: %s takes numbers, not %r" % (key, key, v))
        grid.append((key, values))
    return grid


Run = collections.namedtuple("Run", "config seed pfile outfile solution key cwd data")
Run.__doc__ = """One run of a sweep: configuration name, seed, effective parameter file, output
file, the classifier file it writes (absolute, or None), the key of its inputs, the folder it
starts in and the data files it reads (absolute)."""


def _digest(text, files):
    h = hashlib.sha256(text.encode("utf-8"))
    for path in files:
        h.update(b"\0" + path.encode("utf-8", "surrogateescape") + b"\0")
        try:
            with open(path, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    h.update(block)
        except OSError:
            h.update(b"-missing-")
    return h.hexdigest()


def _value(entries, key):
    for t, k, v in entries:
        if k == key and t == "string":
            return v
    return None


def plan(paramfile, seeds, grid, results, keep_solutions=False):
    """The runs of a sweep (a list of Run), with their effective parameter files written to
    RESULTS/params/. Seeds are integers (as texts), grid a list of (key, values). A
    `solutionFile` of the parameter file, or --keep-solutions, makes every run write its
    classifier to RESULTS/runs/NAME.solution instead (named relative to the parameter file's
    folder, so the runs print the same on every host)."""
    entries = read_params(paramfile)
    cwd = os.path.dirname(os.path.realpath(paramfile))
    wants_solution = keep_solutions or any(e[1] == "solutionFile" for e in entries)
    params_dir = os.path.join(results, "params")
    runs_dir = os.path.join(results, "runs")
    for d in (params_dir, runs_dir):
        try:
            os.makedirs(d, exist_ok=True)
        except OSError as err:
            raise cli.UserError("cannot make the results folder %s: %s" % (d, err.strerror))
    runs_real = os.path.realpath(runs_dir)
    stems = {}
    runs = []
    for config in configurations(grid):
        name = config_name(config)
        for seed in seeds:
            values = dict(config)
            values["seed"] = str(seed)
            stem = "%s_seed%s" % (_safe(name), seed)
            if stem in stems:
                raise cli.UserError("configurations %s and %s would share the files %s" % (
                    stems[stem], name, stem))
            stems[stem] = name
            solution = None
            if wants_solution:
                solution = os.path.join(runs_real, stem + ".solution")
                rel = os.path.relpath(solution, cwd)
                if re.search(r"\s", rel):
                    raise cli.UserError(
                        "the classifier files would be named %s: a parameter file cannot hold "
                        "a name with a blank; choose a --results folder without one" % rel)
                values["solutionFile"] = rel
            effective = with_values(entries, values)
            text = "".join(" ".join(e) + "\n" for e in effective)
            data = []
            for key in ("trainDataFile", "testDataFile"):
                v = _value(effective, key)
                if v is not None:
                    data.append(os.path.normpath(os.path.join(cwd, v)))
            pfile = os.path.join(params_dir, stem + ".txt")
            fileout.write_text(pfile, text)
            runs.append(Run(name, seed, pfile, os.path.join(runs_dir, stem + ".out"), solution,
                            _digest(text, _unique(data)), cwd, _unique(data)))
    return runs


def _side(run, suffix):
    return run.outfile + suffix


def _read_small(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return None


def finished(run):
    """Whether a run's output is complete and belongs to the run's present inputs."""
    if _read_small(_side(run, ".key")) != run.key + "\n":
        return False
    if run.solution and not os.path.isfile(run.solution):
        return False
    return os.path.exists(run.outfile) and runlog.read(run.outfile).complete


def _remove(*paths):
    for p in paths:
        try:
            os.unlink(p)
        except FileNotFoundError:
            pass


def _prepare(run):
    """Clears what an earlier attempt left, so nothing stale is taken for this run's result."""
    _remove(run.outfile, _side(run, ".key"), _side(run, ".part"), _side(run, ".status"),
            _side(run, ".err"))
    if run.solution and os.path.isfile(run.solution):
        _remove(run.solution)


SHELL_NOTICE = re.compile(r"(Aborted|Killed|Terminated|Segmentation fault)( \(core dumped\))?")


def _finish(run):
    """Promotes a run's output once it is sound; returns None or why the run failed."""
    status = _read_small(_side(run, ".status"))
    if status is None:
        return "did not end (no exit status)"
    status = status.strip()
    if status != "0":
        # A shell's own notice of the signal ("Aborted", "Killed") is not the run's reason.
        err = [l for l in (_read_small(_side(run, ".err")) or "").strip().splitlines()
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
    _remove(_side(run, ".status"))
    if os.path.exists(_side(run, ".err")) and os.path.getsize(_side(run, ".err")) == 0:
        _remove(_side(run, ".err"))
    return None


# ---------------------------------------------------------------------------------------------
# Running jobs

Job = collections.namedtuple("Job", "args cwd stdout stderr status inputs outputs")
Job.__new__.__defaults__ = ((), ())
Job.__doc__ = """One command for run_jobs. args: the program (an absolute path) and its
arguments; an argument that is an absolute path names a file. cwd: the folder it starts in.
stdout, stderr: files for its standard output and error; status: a file that gets its exit
status. inputs: the files it reads (sent to other hosts); outputs: the files it writes besides
stdout (brought back). Every path is absolute."""

JobResult = collections.namedtuple("JobResult", "status host attempts")
JobResult.__doc__ = """What became of a job: its exit status (an int; None when it never
ended), the host of its last attempt (':' for this machine) and every attempt as (host,
status) pairs."""


def _q(path):
    """A path inside the job's work folder: "$w" is empty on this machine and the folder that
    GNU parallel made on another host, which mirrors this machine's absolute paths."""
    return '"$w"' + shlex.quote(path)


def _returned(job):
    """The files a job brings back from another host."""
    return [job.stdout, job.stderr, job.status] + list(job.outputs)


def return_bundle(job):
    """The archive in which a job on another host brings its outputs back: GNU parallel's
    --return mangles file names that need quoting (as "a=b" does), so the files travel in one
    archive whose name needs none, next to the status file."""
    tag = hashlib.sha256(job.status.encode("utf-8", "surrogateescape")).hexdigest()[:20]
    return os.path.join(os.path.dirname(job.status), ".bidgp-return-%s.tar" % tag)


def job_script(job, remote_program=None):
    """The shell command of a job: one line, POSIX sh. It exits with the program's own exit
    status (so GNU parallel's job log shows it) and writes it to the status file; 125 when
    the job's files are not there or its folders cannot be made. On another host it packs
    its outputs into return_bundle(job)."""
    q = shlex.quote
    program = job.args[0]
    args = " ".join(_q(a) if a.startswith("/") else q(a) for a in job.args[1:])
    folders = _unique([job.cwd] + [os.path.dirname(p) for p in _returned(job)])
    arrived = "".join(" && [ -e %s ]" % _q(p) for p in job.inputs)
    pack = "".join("[ -e %s ] && set -- \"$@\" %s; " % (q(p[1:]), q(p[1:]))
                   for p in _returned(job))
    # The braces with their own standard error keep the shell's "Aborted" notice out of the
    # sweep's output; the run's own error line is in its stderr file.
    return ("w=; b=%s; if [ \"${PARALLEL_SSHLOGIN:-:}\" != : ]; then w=$PWD; b=%s; fi; s=125; "
            "if { [ -z \"$w\" ] || { :%s; }; } && mkdir -p %s && cd %s; then "
            "{ \"$b\" %s > %s 2> %s; } 2>/dev/null; s=$?; fi; echo $s > %s; "
            "if [ -n \"$w\" ]; then cd \"$w\" && set -- && %star -cf %s \"$@\"; fi; "
            "exit $s" % (
                q(program), q(remote_program or program), arrived,
                " ".join(_q(d) for d in folders), _q(job.cwd), args, _q(job.stdout),
                _q(job.stderr), _q(job.status), pack, q(return_bundle(job)[1:])))


def _unpack(job):
    """Puts the files a job brought back from another host in their places; only the job's
    own outputs are taken from the archive."""
    bundle = return_bundle(job)
    if not os.path.exists(bundle):
        return
    wanted = {p[1:]: p for p in _returned(job)}
    try:
        with tarfile.open(bundle) as tar:
            for m in tar.getmembers():
                if m.isfile() and m.name in wanted:
                    fileout.write_bytes(wanted[m.name], tar.extractfile(m).read())
    except (tarfile.TarError, OSError):
        pass
    finally:
        _remove(bundle)


STATUS_MEANING = {125: "its files did not arrive on the host", 126: "the program cannot run there",
                  127: "no program at that path there", 255: "ssh failed or lost the host"}


def _host_name(login):
    """The host of an sshlogin entry ('4/ssh -p 2 user@host' -> 'user@host')."""
    login = re.sub(r"^\d+/", "", login.strip())
    return login.split()[-1] if login.split() else login


def read_sshloginfile(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return [l.strip() for l in f if l.strip() and not l.lstrip().startswith("#")]


def split_host_options(args):
    """GNU parallel's options as (the -S/--sshlogin values, the --slf/--sshloginfile files, the
    other options)."""
    logins, files, rest = [], [], []
    i = 0
    while i < len(args):
        a = args[i]
        m = re.fullmatch(r"(-S|--sshlogin|--slf|--sshloginfile)(?:=(.*))?", a)
        if m:
            value = m.group(2)
            if value is None:
                if i + 1 >= len(args):
                    raise cli.UserError("%s after -- needs a value" % a)
                value = args[i + 1]
                i += 1
            (logins if m.group(1) in ("-S", "--sshlogin") else files).append(value)
        else:
            rest.append(a)
        i += 1
    return logins, files, rest


def host_options(args):
    """Takes the host options out of GNU parallel's options, as (hosts, the other options):
    run_jobs itself must know the hosts, to send the files and bring the outputs back. A
    login list "a,b" gives one host per entry, so a host that fails can be left out alone."""
    logins, files, rest = split_host_options(args)
    hosts = [h for login in logins for h in login.split(",") if h]
    for f in files:
        hosts += read_sshloginfile(f)
    return hosts, rest


def _parallel_command(jobs, joblog, hosts, parallel_args, remote_program, bar):
    """GNU parallel's command line and its input table for a round of jobs."""
    cmd = ["parallel", "--will-cite", "--joblog", joblog]
    if bar:
        cmd.append("--bar")
    rows = [[job_script(j, remote_program)] for j in jobs]
    template = "eval {1}"
    if hosts:
        n_in = max(len(j.inputs) for j in jobs)
        filler = None
        for row, j in zip(rows, jobs):
            sent = list(j.inputs)
            if not sent and n_in:
                # Every row fills every --transferfile column: an empty file for a job that
                # reads none.
                if filler is None:
                    filler = os.path.join(os.path.dirname(os.path.abspath(joblog.lstrip("+"))),
                                          ".bidgp-nothing")
                    fileout.write_text(filler, "")
                sent = [filler]
            # "/./" makes rsync put the file under the work folder at its absolute path.
            row += ["/." + p for p in sent + [sent[0]] * (n_in - len(sent))]
            row.append("/." + return_bundle(j))
        # -L: a data file that is a link arrives as the file it points to.
        cmd += ["--wd", "...", "--cleanup", "--rsync-opts", "-rLDzR", "--colsep", "\t"]
        for h in hosts:
            cmd += ["--sshlogin", h]
        for i in range(n_in):
            cmd += ["--transferfile", "{%d}" % (i + 2)]
        cmd += ["--return", "{%d}" % (n_in + 2)]
    else:
        cmd += ["--colsep", "\t"]
    for row in rows:
        for cell in row:
            if "\t" in cell or "\n" in cell:
                raise cli.UserError("a file name holds a tab or a line break: %r" % cell)
    return cmd + list(parallel_args) + [template], "".join("\t".join(r) + "\n" for r in rows)


def _read_joblog(path):
    """Seq -> (host, exit status) from GNU parallel's job log; a job killed by a signal gets
    128 + the signal, as a shell reports it."""
    out = {}
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()[1:]
    except OSError:
        return out
    for line in lines:
        cols = line.split("\t")
        if len(cols) < 9 or not cols[0].isdigit():
            continue
        status, sig = int(cols[6]), int(cols[7])
        out[int(cols[0])] = (cols[1], 128 + sig if sig else status)
    return out


def _run_parallel(cmd, table):
    """Runs GNU parallel; on Ctrl-C lets it stop its jobs, then raises KeyboardInterrupt."""
    old = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, cwd="/")
        try:
            proc.stdin.write(table.encode("utf-8", "surrogateescape"))
            proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            return proc.wait()
        except KeyboardInterrupt:
            try:
                proc.wait(timeout=30)
            except (KeyboardInterrupt, subprocess.TimeoutExpired):
                proc.kill()
                proc.wait()
            raise
    finally:
        signal.signal(signal.SIGINT, old)


def run_jobs(jobs, joblog, parallel_args=(), hosts=(), remote_program=None, retries=2,
             report=None, bar=None):
    """Runs `jobs` (a list of Job) through GNU parallel and returns one JobResult per job.

    joblog: GNU parallel's job log (rewritten; retry rounds are appended to it).
    parallel_args: further options for GNU parallel, e.g. ["-j", "4"] or ["--ssh", "ssh -F
    cfg"]. hosts: sshlogin entries as GNU parallel reads them ("host", "user@host",
    "2/host", ":" for this machine); empty to run everything here. On other hosts every job
    runs in a fresh work folder that GNU parallel makes (and removes) under ~/.parallel/tmp,
    mirroring this machine's absolute paths: the inputs are sent there, the outputs brought
    back (in one tar archive, see return_bundle), so a host needs only ssh, sh, tar, rsync
    and the program, at remote_program (default: the same path as here); arguments that are
    absolute paths are mapped into the work folder there. A job that fails for its host (exit status in HOST_FAULTS, or its
    status not brought back) is run again, up to `retries` more rounds, on the hosts that
    have not failed (all of them, if every one has); report(text) is called for every such
    retry (default: a line on standard error). Ctrl-C stops the jobs and raises
    KeyboardInterrupt once GNU parallel has ended; the results so far are in the status files.
    bar: whether GNU parallel draws its progress bar (default: when standard error is a
    terminal); False for a caller that draws its own.
    """
    if shutil.which("parallel") is None:
        raise cli.UserError("GNU parallel is not installed (Debian package: parallel)")
    if report is None:
        def report(text):
            print(text, file=sys.stderr)
    if bar is None:
        bar = sys.stderr.isatty()  # the progress bar wants a terminal
    hosts = list(hosts)
    remote = any(h.strip() != ":" for h in hosts)
    attempts = [[] for _ in jobs]
    todo = list(range(len(jobs)))
    live = hosts
    last_round = retries if remote else 0
    for round_no in range(last_round + 1):
        for i in todo:
            _remove(jobs[i].status, return_bundle(jobs[i]))
        this_log = joblog if round_no == 0 else joblog + ".round"
        cmd, table = _parallel_command([jobs[i] for i in todo], this_log, live, parallel_args,
                                       remote_program, bar)
        try:
            _run_parallel(cmd, table)
        finally:
            for i in todo:
                _unpack(jobs[i])
            log = _read_joblog(this_log)
            if round_no:
                _append_log(joblog, this_log)
        failed_hosts = set()
        again = []
        for n, i in enumerate(todo, 1):
            host, status = log.get(n, (None, None))
            text = _read_small(jobs[i].status)
            got = int(text) if text and re.fullmatch(r"-?\d+\s*", text) else None
            if got is not None:
                status = got
            elif status == 0 and remote and host != ":":
                status = 255  # ended well there, but its status never came back
            attempts[i].append((host, status))
            if remote and host not in (None, ":") and status in HOST_FAULTS:
                failed_hosts.add(host)
                again.append(i)
        if not again or round_no == last_round:
            break
        live = [h for h in hosts if _host_name(h) not in failed_hosts] or hosts
        for i in again:
            report("%s: failed on %s (exit status %s), run again on %s" % (
                " ".join(os.path.basename(a) for a in jobs[i].args[1:]) or jobs[i].args[0],
                attempts[i][-1][0], attempts[i][-1][1],
                ", ".join(_host_name(h) for h in live)))
        todo = again
    return [JobResult(a[-1][1] if a else None, a[-1][0] if a else None, a) for a in attempts]


def _append_log(joblog, round_log):
    """Adds a retry round's entries (without its header) to the job log."""
    try:
        with open(round_log, encoding="utf-8", errors="replace") as f:
            rows = f.read().splitlines(True)[1:]
        os.unlink(round_log)
    except OSError:
        return
    with open(joblog, "a", encoding="utf-8") as f:
        f.writelines(rows)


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
            retries=2, report=None):
    """Runs the runs that are not finished and promotes those that end soundly; results
    defaults to the runs' folder's parent."""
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
                v = _value(entries, key)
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
                 remote_program, retries, report)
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


# ---------------------------------------------------------------------------------------------
# The table

def summarise(runs):
    """Per configuration: test hit fractions, detection per class, agents kept, CPU time."""
    table = []
    by_config = {}
    for run in runs:
        by_config.setdefault(run[0], []).append(run[3])
    for name, files in by_config.items():
        fractions, train, kept, cpu, detection, failed = [], [], [], [], {}, 0
        for path in files:
            log = runlog.read(path) if os.path.exists(path) else None
            if log is None or not log.complete:
                failed += 1
                continue
            done = [r for r in log.reports if r["parts"] is not None]
            test = done[-1]
            fractions.append(test["fraction"])
            train.append(done[0]["fraction"])
            for c, rate in runlog.detection_rates(test).items():
                if rate is not None:
                    detection.setdefault(c, []).append(rate)
            kept.append(sum(runlog.kept_per_action(log).values()))
            cpu.append(log.rusage[-1]["traintime"] if log.rusage else float("nan"))
        table.append({"config": name, "runs": len(fractions), "failed": failed,
                      "fractions": fractions, "train": train, "detection": detection,
                      "kept": kept, "cpu": cpu})
    return table


def format_table(table):
    lines = ["| configuration | runs | test hit fraction mean (min-max) | detection per class "
             "(mean) | agents kept | training CPU s | train hit fraction |",
             "|---|---:|---|---|---:|---:|---:|"]
    for row in table:
        if not row["fractions"]:
            lines.append("| %s | 0 (%d failed) | - | - | - | - | - |" % (row["config"],
                                                                      row["failed"]))
            continue
        f = row["fractions"]
        det = " ".join("%d:%.2f" % (c, statistics.mean(v)) for c, v in sorted(row["detection"].items()))
        runs = str(row["runs"]) + (" (%d failed)" % row["failed"] if row["failed"] else "")
        lines.append("| %s | %s | %.3f (%.3f-%.3f) | %s | %.1f | %.2f | %.3f |" % (
            row["config"], runs, statistics.mean(f), min(f), max(f), det,
            statistics.mean(row["kept"]), statistics.mean(row["cpu"]),
            statistics.mean(row["train"])))
    return lines
