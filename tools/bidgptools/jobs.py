"""Running commands through GNU parallel, on this machine or over ssh on other hosts: the job model,
each job's shell command, GNU parallel's command line and job log, and the retry rounds for jobs
that failed for their host."""
import collections
import ctypes
import hashlib
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tarfile
import time

from . import cli, fileout
from .hosts import HOST_FAULTS, host_name


def read_small(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return None


def read_status(path):
    """The exit status a job's status file holds, or None while it holds none (not written,
    or not yet whole)."""
    text = read_small(path)
    return int(text) if text and re.fullmatch(r"-?\d+\s*", text) else None


def remove(*paths):
    for p in paths:
        try:
            os.unlink(p)
        except FileNotFoundError:
            pass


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
    return _beside_status(job, ".bidgp-return-%s.tar")


def _beside_status(job, pattern):
    """A hidden file of the job's next to its status file, named by `pattern` with a tag of
    the status file's path (unique among the jobs, and needing no quoting)."""
    tag = hashlib.sha256(job.status.encode("utf-8", "surrogateescape")).hexdigest()[:20]
    return os.path.join(os.path.dirname(job.status), pattern % tag)


def job_script(job, remote_program=None):
    """The shell command of a job: one line, POSIX sh. It exits with the program's own exit
    status (so GNU parallel's job log shows it) and writes it to the status file; 125 when
    the job's files are not there or its folders cannot be made. On another host it packs
    its outputs into return_bundle(job)."""
    q = shlex.quote
    program = job.args[0]
    args = " ".join(_q(a) if a.startswith("/") else q(a) for a in job.args[1:])
    folders = list(dict.fromkeys([job.cwd] + [os.path.dirname(p) for p in _returned(job)]))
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


def pid_file(job):
    """Where a job on this machine writes its shell's process id as it starts, next to its
    status file: a job that GNU parallel started as it was being stopped may be missed by its
    killing, and is found there."""
    return _beside_status(job, ".bidgp-pid-%s")


def _announced(job, remote_program=None):
    """The job's shell command with its process id written first (on this machine only: an id
    from another host names nothing here)."""
    return ("if [ \"${PARALLEL_SSHLOGIN:-:}\" = : ]; then { echo $$ > %s; } 2>/dev/null; fi; %s"
            % (shlex.quote(pid_file(job)), job_script(job, remote_program)))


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
        remove(bundle)


def _parallel_command(jobs, joblog, hosts, parallel_args, remote_program, bar):
    """GNU parallel's command line and its input table for a round of jobs."""
    cmd = ["parallel", "--will-cite", "--joblog", joblog]
    if bar:
        cmd.append("--bar")
    rows = [[_announced(j, remote_program)] for j in jobs]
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


try:
    _prctl = ctypes.CDLL(None, use_errno=True).prctl  # looked up here, not in a forked child
except (OSError, AttributeError):  # not Linux
    _prctl = None
PR_SET_PDEATHSIG = 1


def dying_with(sig=signal.SIGKILL):
    """A preexec_fn for subprocess: the child gets `sig` when this process dies, however it
    dies (SIGKILL included); a child whose parent died before it could ask gets it at once.
    The kernel ties the signal to the thread that started the child, which here always waits
    for the child before it can end."""
    parent = os.getpid()

    def preexec():
        if _prctl is not None:
            _prctl(PR_SET_PDEATHSIG, int(sig), 0, 0, 0)
        if os.getppid() != parent:
            os.kill(os.getpid(), sig)

    return preexec


def _stop(signum, frame):
    raise KeyboardInterrupt


def _run_parallel(cmd, table, keep_fds=(), while_running=None, pid_files=()):
    """Runs GNU parallel. SIGINT or SIGTERM to this process (or Ctrl-C to its group) stops it:
    GNU parallel is sent SIGINT, on which it ends its jobs (each runs in a process group of its
    own, so a signal to this process alone would never reach them), and KeyboardInterrupt is
    raised once it and every job have ended (see _end_stragglers; `pid_files` are where the
    jobs write their process ids). GNU parallel and its jobs inherit the descriptors
    `keep_fds`. `while_running()` is called once GNU parallel has started, before it is
    waited for."""
    old = {s: signal.signal(s, _stop) for s in (signal.SIGINT, signal.SIGTERM)}
    proc = None
    # Every process started from here inherits the write end: the read end sees its end of
    # file once the last of them has ended.
    alive, held = os.pipe()
    try:
        # GNU parallel gets SIGINT should this process die (kill -9 included), on which it
        # ends its jobs.
        try:
            proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, cwd="/",
                                    preexec_fn=dying_with(signal.SIGINT),
                                    pass_fds=tuple(keep_fds) + (held,))
        finally:
            os.close(held)
        try:
            proc.stdin.write(table.encode("utf-8", "surrogateescape"))
            proc.stdin.close()
        except BrokenPipeError:
            pass
        if while_running is not None:
            while_running()
        return waited(proc)
    except KeyboardInterrupt:
        if proc is not None:
            _end(proc)
            _end_stragglers(alive, pid_files)
        raise
    finally:
        os.close(alive)
        for s, handler in old.items():
            signal.signal(s, handler)


# How often a wait in the main thread looks up: a signal that the kernel gave another thread
# wakes no blocking wait, and its handler runs only once the main thread runs again.
WAIT_STEP = 0.1


def waited(proc):
    """proc.wait(), in steps of WAIT_STEP, so that SIGINT and SIGTERM are handled meanwhile
    whichever thread received them."""
    while True:
        try:
            return proc.wait(timeout=WAIT_STEP)
        except subprocess.TimeoutExpired:
            continue


def _end(proc, grace=30):
    """Has GNU parallel end its jobs and waits for it; kills it after `grace` seconds."""
    try:
        proc.send_signal(signal.SIGINT)
    except ProcessLookupError:
        pass
    deadline = time.monotonic() + grace
    while True:
        try:
            proc.wait(timeout=max(0.0, deadline - time.monotonic()))
            return
        except KeyboardInterrupt:
            continue  # a second signal: it is ending already
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            return


def _signal_job(pid, sig):
    """Signals a job's process group (its shell leads one), or the shell alone when it leads
    none; never this process's own group."""
    if pid <= 1 or pid == os.getpid():
        return
    try:
        if pid != os.getpgrp():
            os.killpg(pid, sig)
            return
    except ProcessLookupError:
        pass
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass


def _end_stragglers(alive, pid_files, grace=10.0, limit=30.0):
    """Waits until every process GNU parallel started has ended: the end of file on `alive`.
    GNU parallel misses a job it started just as it was stopped (its process group was not
    there yet when it was signalled), and that job would run on, holding the folder's lock.
    Every job that has written its process id to one of `pid_files` is sent SIGTERM, and
    SIGKILL once `grace` seconds have gone by or on a second Ctrl-C; the files are read again
    until the end, since a job just started writes its id a moment later. After `limit`
    seconds (a job on another host, which writes no id here) this gives up."""
    start = time.monotonic()
    told = {}
    while True:
        hurry = time.monotonic() - start >= grace
        for path in pid_files:
            text = read_small(path)
            if not text or not text.strip().isdigit():
                continue
            pid = int(text)
            sig = signal.SIGKILL if hurry else signal.SIGTERM
            if told.get(pid) != sig:
                _signal_job(pid, sig)
                told[pid] = sig
        try:
            if select.select([alive], [], [], 0.02)[0]:
                return
        except KeyboardInterrupt:
            grace = 0.0
        if time.monotonic() - start >= limit:
            return


def run_jobs(jobs, joblog, parallel_args=(), hosts=(), remote_program=None, retries=2,
             report=None, bar=None, keep_fds=(), while_running=None):
    """Runs `jobs` (a list of Job) through GNU parallel and returns one JobResult per job.

    joblog: GNU parallel's job log (rewritten; retry rounds are appended to it).
    parallel_args: further options for GNU parallel, e.g. ["-j", "4"] or ["--ssh", "ssh -F
    cfg"]. hosts: sshlogin entries as GNU parallel reads them ("host", "user@host",
    "2/host", ":" for this machine); empty to run everything here. On other hosts every job
    runs in a fresh work folder that GNU parallel makes (and removes) under ~/.parallel/tmp,
    mirroring this machine's absolute paths: the inputs are sent there, the outputs brought
    back (in one tar archive, see return_bundle), so a host needs only ssh, sh, tar, rsync
    and the program, at remote_program (default: the same path as here); arguments that are
    absolute paths are mapped into the work folder there. A job that fails for its host (exit
    status in HOST_FAULTS, or its status not brought back) is run again, up to `retries` more
    rounds, on the hosts that have not failed (all of them, if every one has); report(text) is
    called for every such retry (default: a line on standard error). Ctrl-C stops the jobs and
    raises KeyboardInterrupt once GNU parallel has ended; the results so far are in the status
    files.
    bar: whether GNU parallel draws its progress bar (default: when standard error is a
    terminal); False for a caller that draws its own. keep_fds: descriptors GNU parallel and
    every job inherit (a writer's folder lock, folderlock.Lock.fd, which then lasts until the
    last job has ended). Should this process die, however it dies, GNU parallel ends the jobs.
    while_running: called in this thread once the first round's GNU parallel has started (its
    own work beside the jobs, with no fork of this process going on meanwhile).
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
            remove(jobs[i].status, return_bundle(jobs[i]), pid_file(jobs[i]))
        this_log = joblog if round_no == 0 else joblog + ".round"
        cmd, table = _parallel_command([jobs[i] for i in todo], this_log, live, parallel_args,
                                       remote_program, bar)
        try:
            _run_parallel(cmd, table, tuple(keep_fds), while_running if round_no == 0 else None,
                          [pid_file(jobs[i]) for i in todo])
        finally:
            for i in todo:
                _unpack(jobs[i])
                remove(pid_file(jobs[i]))
            log = _read_joblog(this_log)
            if round_no:
                _append_log(joblog, this_log)
        failed_hosts = set()
        again = []
        for n, i in enumerate(todo, 1):
            host, status = log.get(n, (None, None))
            got = read_status(jobs[i].status)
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
        live = [h for h in hosts if host_name(h) not in failed_hosts] or hosts
        for i in again:
            report("%s: failed on %s (exit status %s), run again on %s" % (
                " ".join(os.path.basename(a) for a in jobs[i].args[1:]) or jobs[i].args[0],
                attempts[i][-1][0], attempts[i][-1][1],
                ", ".join(host_name(h) for h in live)))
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
