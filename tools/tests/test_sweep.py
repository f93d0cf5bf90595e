"""bidgp-sweep: exit statuses and counts that tell the truth, runs that count as finished only
when sound, reuse keyed by the inputs, checked grids and seeds, the job runner's API and the
Slurm job array (its script, its task bodies run here, and the collector)."""
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
ROOT = os.path.dirname(TOOLS)
SWEEP = os.path.join(TOOLS, "bidgp-sweep")
BIN = os.environ.get("BIDGP_BIN", os.path.join(ROOT, "build", "bidgp"))
CASE = os.path.join(ROOT, "tests", "e2e", "cases", "report_every_four")
sys.path.insert(0, TOOLS)

from bidgptools import hosts, sweepplan  # noqa: E402
from scratch import iris  # noqa: E402
from bidgptools.jobs import Job, job_script, run_jobs  # noqa: E402


def copy_case(d, name="case"):
    """The small end-to-end case (two classes, ten epochs) in a folder of its own."""
    target = os.path.join(d, name)
    shutil.copytree(CASE, target)
    return os.path.join(target, "params.txt")


def sweep_cmd(pfile, results, *extra, binary=BIN):
    return [SWEEP, pfile, "--results", results, "--bin", binary] + list(extra)


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def joblog_status(results):
    with open(os.path.join(results, "joblog.txt")) as f:
        return sorted(int(l.split("\t")[6]) for l in f.read().splitlines()[1:])


def masked(text):
    """A table with the CPU column masked, or a run's output with its RUSAGE line masked."""
    text = re.sub(r"(?m)^RUSAGE .*$", "RUSAGE", text)
    return re.sub(r"(?m)^(\|[^|]*\|[^|]*\|[^|]*\|[^|]*\|[^|]*\|)[^|]*\|", r"\1 CPU |", text)


class SweepArgumentsTest(unittest.TestCase):
    def test_usage_errors(self):
        # (arguments after the parameter file, message fragment); all exit 2 with a usage line.
        cases = [
            (["--seeds", "1", "--grid", "numAgent=10,40"], "--grid numAgent: no such key in the "
             "parameter file (did you mean numAgents?)"),
            (["--seeds", "1", "--grid", "seed=5,6"], "seed is not a grid key: give the seeds "
             "with --seeds"),
            (["--seeds", "1", "--grid", "solutionFile=a,b"], "solutionFile is not a grid key"),
            (["--seeds", "1", "--grid", "numAgents=4,x"], "numAgents takes integers, not 'x'"),
            (["--seeds", "1", "--grid", "pBidAdd=0.5,y"], "pBidAdd takes numbers, not 'y'"),
            (["--seeds", "1", "--grid", "numAgents=4,"], "empty value"),
            (["--seeds", "1", "--grid", "numAgents"], "--grid takes KEY=V1,V2"),
            (["--seeds", "1", "--grid", "numAgents=4", "--grid", "numAgents=5"], "given twice"),
            (["--seeds", "1", "x"], "the parameter file is missing"),
            (["--seeds", "1", "--retries", "-1"], "--retries must be 0 or more"),
            (["--seeds", "1", "--slurm", "--collect"], "not allowed with argument"),
            (["--seeds", "1", "--slurm", "-S", "host"], "--slurm and --collect run nothing"),
            (["--grid", "numAgents=4"], "the following arguments are required: --seeds"),
        ]
        with tempfile.TemporaryDirectory() as d:
            pfile = copy_case(d)
            for extra, fragment in cases:
                with self.subTest(extra=extra):
                    args = [pfile] + extra if extra[-1] != "x" else ["--seeds", "1", "x", "y"]
                    r = run([SWEEP] + args + ["--results", os.path.join(d, "r"),
                                              "--bin", BIN])
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertTrue(r.stderr.startswith("usage: bidgp-sweep"), r.stderr)
                    self.assertIn(fragment, r.stderr.splitlines()[-1])
                    self.assertNotIn("Traceback", r.stderr)
            self.assertFalse(os.path.exists(os.path.join(d, "r", "runs")))

    def test_user_errors(self):
        # (how to break the set-up, arguments, message fragment); all one line, exit 1.
        def binary_params(d, pfile):
            shutil.copy(BIN, pfile)

        def absolute_data(d, pfile):
            with open(pfile) as f:
                text = f.read()
            with open(pfile, "w") as f:
                f.write(text.replace("train.dat", os.path.join(d, "case", "train.dat")))

        cases = [
            (None, ["--seeds", "1", "--bin", "/nonexistent/bidgp"], "no bidgp binary at"),
            ("missing", ["--seeds", "1"], "no parameter file"),
            (binary_params, ["--seeds", "1"], "is not a parameter file (not text)"),
            (None, ["--seeds", "1", "--keep-solutions", "--results", "res dir"],
             "a parameter file cannot hold a name with a blank"),
            (absolute_data, ["--seeds", "1", "-S", "nohost.invalid"],
             "is an absolute path: runs on other hosts read their data by names relative"),
            (None, ["--seeds", "1", "--sshloginfile", "/nonexistent/hosts"],
             "No such file or directory"),
        ]
        for fix, extra, fragment in cases:
            with self.subTest(extra=extra), tempfile.TemporaryDirectory() as d:
                pfile = copy_case(d)
                if fix == "missing":
                    pfile += ".missing"
                elif fix:
                    fix(d, pfile)
                args = [pfile] + extra
                if "--results" not in extra:
                    args += ["--results", "r"]
                if "--bin" not in extra:
                    args += ["--bin", BIN]
                r = run([SWEEP] + args, cwd=d)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertIn(fragment, r.stderr)
                self.assertEqual(r.stdout, "")

    def test_help_version_and_order(self):
        r = run([SWEEP, "--help"])
        self.assertEqual(r.returncode, 0)
        self.assertIn("--remote-bidgp", r.stdout)
        r = run([SWEEP, "--version"])
        self.assertEqual((r.returncode, r.stdout), (0, "bidgp-sweep bidgp tools 1.1\n"))
        with tempfile.TemporaryDirectory() as d:
            pfile = copy_case(d)
            # The parameter file after the seeds, options in any order.
            r = run([SWEEP, "--results", "r", "--seeds", "2", "1", pfile, "--bin", BIN], cwd=d)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("2 run(s) done now, 0 already finished", r.stdout)
            # A reader that has gone: no traceback.
            p = subprocess.Popen([SWEEP, pfile, "--seeds", "1", "2", "--results", "r", "--bin",
                                  BIN], cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            p.stdout.close()
            err = p.stderr.read().decode()
            p.stderr.close()
            p.wait()
            self.assertNotIn("Traceback", err)

    def test_hosts_after_the_double_dash_are_the_sweeps(self):
        self.assertEqual(hosts.split_host_options(["-j", "2", "-S", "a,b", "--sshlogin=c",
                                                   "--slf", "f", "--ssh", "ssh -p 2"]),
                         (["a,b", "c"], ["f"], ["-j", "2", "--ssh", "ssh -p 2"]))


def fake_binary(d, body):
    """A stand-in for bidgp: a shell script that prints what a test wants and exits."""
    path = os.path.join(d, "fake-bidgp")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)
    return path


@unittest.skipUnless(os.access(BIN, os.X_OK), "no bidgp binary")
class ParameterCheckTest(unittest.TestCase):
    def test_a_faulty_parameter_file_is_refused_before_any_run(self):
        cases = [
            # (the change to the case's parameter file, what the refusal says)
            (lambda t: t.replace("double pBidAdd", "long pBidAdd"),
             "line 14: long pBidAdd 0.5: '0.5' is not a whole number (is pBidAdd a double?)"),
            (lambda t: re.sub(r"long numAgents \S+\n", "", t), "missing key: long numAgents"),
            (lambda t: re.sub(r"long numFeatures (\d+)",
                              lambda m: "long numFeatures %d" % (int(m.group(1)) + 1), t),
             "trainDataFile train.dat: line 1 has"),
        ]
        for change, said in cases:
            with self.subTest(said), tempfile.TemporaryDirectory() as d:
                pfile = copy_case(d)
                with open(pfile) as f:
                    text = f.read()
                with open(pfile, "w") as f:
                    f.write(change(text))
                binary = fake_binary(d, "echo ran >> %s; exit 0" % os.path.join(d, "ran"))
                r = run(sweep_cmd(pfile, os.path.join(d, "r"), "--seeds", "1", "2",
                                  binary=binary))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("does not check: ", r.stderr)
                self.assertIn(said, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(d, "ran")))
                # --no-check leaves the fault to the runs.
                r = run(sweep_cmd(pfile, os.path.join(d, "r"), "--seeds", "1", "--no-check",
                                  binary=binary))
                self.assertTrue(os.path.exists(os.path.join(d, "ran")), r.stderr)


class SweepOutcomeTest(unittest.TestCase):
    def test_runs_that_fail_are_counted_failed_and_rerun(self):
        full = os.path.join(CASE, "expected.stdout")
        # (name, set-up of the case folder -> (binary, extra arguments), exit status, counts
        # line, job log exit values, message fragment on standard error)

        def missing_data(d, pfile):
            os.unlink(os.path.join(os.path.dirname(pfile), "train.dat"))
            return BIN, ["--no-check"]  # the runs themselves fail

        def unwritable_solution(d, pfile):
            os.makedirs(os.path.join(d, "r", "runs", "base_seed1.solution"))
            return BIN, ["--keep-solutions"]

        def fatal_after_report(d, pfile):
            return fake_binary(d, "cat %s; echo boom >&2; kill -ABRT $$" % full), []

        def cut_log(d, pfile):
            return fake_binary(d, "head -c 3000 %s; exit 0" % full), []

        def no_solution(d, pfile):
            return fake_binary(d, "cat %s; exit 0" % full), ["--keep-solutions"]

        def killed(d, pfile):
            return fake_binary(d, "cat %s; kill -KILL $$" % full), []

        cases = [
            ("every run fails", missing_data, 1, "0 run(s) done now, 0 already finished, "
             "2 failed", [134, 134], "failed: exit status 134: error in file dataset.cpp"),
            ("solution not written", unwritable_solution, 1, "1 run(s) done now, 0 already "
             "finished, 1 failed", [0, 134], "cannot write solution file"),
            ("fatal after the report", fatal_after_report, 1, "0 run(s) done now, 0 already "
             "finished, 2 failed", [134, 134], "exit status 134: boom"),
            ("log cut short, status 0", cut_log, 1, "0 run(s) done now, 0 already finished, "
             "2 failed", [0, 0], "exit status 0 but the output is incomplete"),
            ("no classifier, status 0", no_solution, 1, "0 run(s) done now, 0 already "
             "finished, 2 failed", [0, 0], "exit status 0 but no classifier file"),
            ("killed", killed, 1, "0 run(s) done now, 0 already finished, 2 failed",
             [137, 137], "exit status 137"),
        ]
        for name, setup, status, counts, exits, fragment in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                pfile = copy_case(d)
                binary, extra = setup(d, pfile)
                cmd = sweep_cmd(pfile, os.path.join(d, "r"), "--seeds", "1", "2", *extra,
                                binary=binary)
                r = run(cmd)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stdout.splitlines()[0], counts)
                self.assertEqual(joblog_status(os.path.join(d, "r")), exits)
                self.assertIn(fragment, r.stderr)
                self.assertNotIn("Aborted", r.stderr)
                self.assertNotIn("Traceback", r.stderr)
                # Nothing failed is taken for finished on the next call.
                again = run(cmd)
                self.assertEqual(again.returncode, status)
                done_before = exits.count(0) if name == "solution not written" else 0
                self.assertIn("already finished" if not done_before else
                              "%d already finished" % done_before, again.stdout.splitlines()[0])
                self.assertIn("failed", again.stdout.splitlines()[0])

    def test_seeds_solution_files_blanks_and_reuse(self):
        with tempfile.TemporaryDirectory() as d:
            pfile = copy_case(d, "case dir")
            with open(pfile, "a") as f:
                f.write("string solutionFile model.txt\n")
            model = os.path.join(os.path.dirname(pfile), "model.txt")
            with open(model, "w") as f:
                f.write("the user's own\n")
            results = os.path.join(d, "results")
            cmd = sweep_cmd(pfile, results, "--seeds", "7", "7", "07", "3")
            r = run(cmd)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.splitlines()[0], "2 run(s) done now, 0 already finished")
            self.assertIn("| base | 2 | ", r.stdout)
            with open(model) as f:
                self.assertEqual(f.read(), "the user's own\n")
            runs = sorted(os.listdir(os.path.join(results, "runs")))
            self.assertEqual(runs, ["base_seed3.out", "base_seed3.out.key",
                                    "base_seed3.solution", "base_seed7.out",
                                    "base_seed7.out.key", "base_seed7.solution"])
            with open(os.path.join(results, "runs", "base_seed7.out")) as f:
                out = f.read()
            self.assertIn("long seed 7\n", out)
            self.assertIn("string solutionFile ../results/runs/base_seed7.solution\n", out)
            self.assertEqual(joblog_status(results), [0, 0])
            # The same inputs: nothing to do; an edited parameter or data file: run again.
            self.assertIn("0 run(s) done now, 2 already finished", run(cmd).stdout)
            with open(pfile) as f:
                text = f.read()
            with open(pfile, "w") as f:
                f.write(text.replace("long numEpochs 10", "long numEpochs 9"))
            self.assertIn("2 run(s) done now, 0 already finished", run(cmd).stdout)
            self.assertIn("0 run(s) done now, 2 already finished", run(cmd).stdout)
            with open(os.path.join(os.path.dirname(pfile), "test.dat"), "a") as f:
                f.write("\n")
            self.assertIn("2 run(s) done now, 0 already finished", run(cmd).stdout)
            # Blanks in the names of the results folder and of the parameter file's folder.
            plain = copy_case(d, "other case")
            r = run(sweep_cmd(plain, os.path.join(d, "res dir"), "--seeds", "1", "2"))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("| base | 2 | ", r.stdout)
            # The seed and the solution file are set in every entry of their keys.
            self.assertEqual(sweepplan.with_values([["long", "seed", "1"], ["string", "seed", "x"]],
                                               {"seed": "2"}),
                             [["long", "seed", "2"], ["string", "seed", "2"]])

    def test_interrupt_says_what_was_done(self):
        with tempfile.TemporaryDirectory() as d:
            pfile = iris(d, 400)
            results = os.path.join(d, "r")
            p = subprocess.Popen(sweep_cmd(pfile, results, "--seeds", "1", "2", "3", "4", "5",
                                           "6", "--", "-j", "2"),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 start_new_session=True)
            runs = os.path.join(results, "runs")
            end = time.time() + 60
            while time.time() < end:
                if os.path.isdir(runs) and len([n for n in os.listdir(runs)
                                                if n.endswith(".status")]) >= 2:
                    break
                time.sleep(0.02)
            os.killpg(p.pid, signal.SIGINT)  # Ctrl-C reaches the whole foreground group
            out, err = p.communicate(timeout=60)
            self.assertEqual(p.returncode, 130, err)
            done = len([n for n in os.listdir(runs) if n.endswith(".out")])
            self.assertGreaterEqual(done, 1)
            self.assertLess(done, 6)
            self.assertEqual(out.splitlines()[0], "%d run(s) done now, 0 already finished, %d "
                             "not finished" % (done, 6 - done))
            self.assertIn("interrupted", err)
            self.assertNotIn("Traceback", err)
            self.assertEqual([n for n in os.listdir(runs) if n.startswith(".bidgp-pid")], [])
            r = run(sweep_cmd(pfile, results, "--seeds", "1", "2", "3", "4", "5", "6"))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.splitlines()[0], "%d run(s) done now, %d already finished"
                             % (6 - done, done))


class SweepsTogetherTest(unittest.TestCase):
    def test_two_sweeps_at_once_into_one_results_folder(self):
        """Each sweep's table is its own runs' or it is refused; the job log keeps every entry."""
        with tempfile.TemporaryDirectory() as d:
            # Two parameter files whose runs have the same names (base_seed1, ...).
            pfiles = [iris(os.path.join(d, "e%d" % e), e) for e in (60, 20)]
            seeds = (["1", "2"], ["1", "2", "3"])
            solo = []
            for k, s in enumerate(seeds):
                r = run(sweep_cmd(pfiles[k], os.path.join(d, "solo%d" % k), "--seeds", *s))
                self.assertEqual(r.returncode, 0, r.stderr)
                solo.append(masked(r.stdout).splitlines()[1:])
            self.assertNotEqual(solo[0], solo[1])
            for round_no in range(3):
                with self.subTest(round=round_no):
                    results = os.path.join(d, "r%d" % round_no)
                    both = [subprocess.Popen(sweep_cmd(pfiles[k], results, "--seeds", *s),
                                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                             text=True) for k, s in enumerate(seeds)]
                    ends = [p.communicate() + (p.returncode,) for p in both]
                    self.assertIn(sorted(e[2] for e in ends), ([0, 0], [0, 1]), ends)
                    for k, (out, err, status) in enumerate(ends):
                        if status == 0:
                            self.assertEqual(masked(out).splitlines()[1:], solo[k], err)
                        else:
                            self.assertEqual(out, "")
                            # The holder's pid, when it has written it yet.
                            self.assertRegex(err, r"^bidgp-sweep: %s is being written by "
                                             r"another bidgp-sweep( \(process \d+\))?: wait "
                                             r"until it ends\n$" % re.escape(results))
                    last = [k for k, e in enumerate(ends) if e[2] == 0][-1]
                    self.assertEqual(joblog_status(results), [0] * len(seeds[last]))


class RunJobsTest(unittest.TestCase):
    def test_jobs_on_this_machine(self):
        with tempfile.TemporaryDirectory() as d:
            d = os.path.realpath(d)
            src = os.path.join(d, "in put.txt")
            with open(src, "w") as f:
                f.write("a=b\n")
            jobs = [Job(args=["/bin/cat", src], cwd=d, stdout=os.path.join(d, "o1"),
                              stderr=os.path.join(d, "e1"), status=os.path.join(d, "s1"),
                              inputs=[src]),
                    Job(args=["/bin/cat", os.path.join(d, "missing")], cwd=d,
                              stdout=os.path.join(d, "o2"), stderr=os.path.join(d, "e2"),
                              status=os.path.join(d, "s2"))]
            res = run_jobs(jobs, os.path.join(d, "log"))
            self.assertEqual([(r.status, r.host) for r in res], [(0, ":"), (1, ":")])
            with open(os.path.join(d, "o1")) as f:
                self.assertEqual(f.read(), "a=b\n")
            with open(os.path.join(d, "s2")) as f:
                self.assertEqual(f.read(), "1\n")

    def test_work_beside_the_jobs_comes_once_they_run(self):
        # The caller's own work (the fit loads its modules there) runs once GNU parallel has
        # started, never while this process forks it; the job waits for the work's mark.
        with tempfile.TemporaryDirectory() as d:
            d = os.path.realpath(d)
            started, go = os.path.join(d, "started"), os.path.join(d, "go")
            wait = ("touch started; i=0; while [ ! -e go ] && [ $i -lt 400 ]; do sleep 0.05; "
                    "i=$((i+1)); done; [ -e go ]")
            job = Job(args=["/bin/sh", "-c", wait], cwd=d, stdout=os.path.join(d, "o"),
                      stderr=os.path.join(d, "e"), status=os.path.join(d, "s"))
            seen = []

            def beside():
                for _ in range(200):
                    if os.path.exists(started):
                        break
                    time.sleep(0.05)
                seen.append(os.path.exists(started))
                open(go, "w").close()

            res = run_jobs([job], os.path.join(d, "log"), while_running=beside)
            self.assertEqual([r.status for r in res], [0])
            self.assertEqual(seen, [True])

    def test_jobs_missed_by_gnu_parallel_are_ended_before_an_interrupt_returns(self):
        """A job started as GNU parallel was stopped escapes its killing and would hold the
        folder's lock on: it is found by the id it writes (at once or a moment later) and
        ended, by SIGKILL if it ignores SIGTERM; the interrupt returns only once every process
        that holds the liveness pipe is gone, its children too."""
        from bidgptools import jobs
        cases = [("at once", "echo $$ > {pf}; sleep 60 & wait"),
                 ("late", "sleep 0.4; echo $$ > {pf}; sleep 60 & wait"),
                 ("deaf to SIGTERM", "trap '' TERM; echo $$ > {pf}; sleep 60 & wait; sleep 60")]
        for name, script in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                pf = os.path.join(d, "pid")
                alive, held = os.pipe()
                p = subprocess.Popen(["sh", "-c", script.format(pf=pf)], pass_fds=(held,),
                                     start_new_session=True)
                os.close(held)
                try:
                    start = time.monotonic()
                    jobs._end_stragglers(alive, [pf], grace=1.0, limit=20.0)
                    took = time.monotonic() - start
                    # Returned on the pipe's end, not on the limit: the sleeps are gone too.
                    self.assertLess(took, 10.0)
                    self.assertEqual(select.select([alive], [], [], 0)[0], [alive])
                    self.assertEqual(os.read(alive, 1), b"")
                    p.wait(timeout=5)  # its descriptors go a moment before it can be reaped
                finally:
                    os.close(alive)
                    if p.poll() is None:
                        os.killpg(p.pid, signal.SIGKILL)
                    p.wait()

    def test_a_signal_another_thread_received_ends_the_wait(self):
        """The kernel may give SIGINT to any thread, and a blocking wait in the main thread is
        not woken by it: the wait for GNU parallel must still end with KeyboardInterrupt."""
        import threading
        from bidgptools import jobs
        p = subprocess.Popen(["sleep", "20"])
        # As while GNU parallel runs (an earlier test's write may have put fileout's in place).
        old = signal.signal(signal.SIGINT, signal.default_int_handler)
        try:
            def elsewhere():
                time.sleep(0.3)
                signal.pthread_kill(threading.get_ident(), signal.SIGINT)

            threading.Thread(target=elsewhere).start()
            start = time.monotonic()
            with self.assertRaises(KeyboardInterrupt):
                jobs.waited(p)
            self.assertLess(time.monotonic() - start, 5.0)
        finally:
            signal.signal(signal.SIGINT, old)
            p.kill()
            p.wait()

    def test_job_script_maps_paths_for_other_hosts(self):
        job = Job(args=["/opt/b", "/x y/p.txt", "plain"], cwd="/x y",
                        stdout="/r/o", stderr="/r/e", status="/r/s", inputs=["/x y/p.txt"])
        text = job_script(job, "/remote/b")
        self.assertIn("b=/opt/b; if [ \"${PARALLEL_SSHLOGIN:-:}\" != : ]; then w=$PWD; "
                      "b=/remote/b; fi", text)
        self.assertIn('"$b" "$w"\'/x y/p.txt\' plain > "$w"/r/o 2> "$w"/r/e', text)
        self.assertIn('echo $s > "$w"/r/s', text)
        self.assertTrue(text.endswith("exit $s"))


class FileoutInterruptTest(unittest.TestCase):
    def test_ctrl_c_during_a_write_leaves_no_temporary(self):
        # The sweep handles SIGINT itself while GNU parallel runs; a write cut by the
        # KeyboardInterrupt must still take its temporary away and leave the target alone.
        from bidgptools import fileout
        with tempfile.TemporaryDirectory() as d:
            target = os.path.join(d, "t.txt")
            with open(target, "w") as f:
                f.write("old\n")
            real_fsync = os.fsync

            def interrupted(fd):
                raise KeyboardInterrupt

            os.fsync = interrupted
            try:
                with self.assertRaises(KeyboardInterrupt):
                    fileout.write_text(target, "new\n")
            finally:
                os.fsync = real_fsync
            self.assertEqual(os.listdir(d), ["t.txt"])
            with open(target) as f:
                self.assertEqual(f.read(), "old\n")


@unittest.skipUnless(os.access(BIN, os.X_OK), "no bidgp binary")
class SlurmTest(unittest.TestCase):
    def test_job_array_then_collect_equals_a_local_sweep(self):
        with tempfile.TemporaryDirectory() as d:
            pfile = copy_case(d)
            args = ["--seeds", "1", "2", "--grid", "numAgents=4,6", "--keep-solutions"]
            local = run(sweep_cmd(pfile, os.path.join(d, "r"), *args))
            self.assertEqual(local.returncode, 0, local.stderr)
            os.rename(os.path.join(d, "r"), os.path.join(d, "local"))
            results = os.path.join(d, "r")
            r = run(sweep_cmd(pfile, results, *args, "--slurm", "--", "--time=5",
                              "--partition=debug"))
            self.assertEqual(r.returncode, 0, r.stderr)
            script = os.path.join(results, "sweep.sbatch")
            self.assertEqual(r.stdout, "4 run(s) to do, 0 already finished: sbatch %s\n"
                             % script)
            with open(script) as f:
                text = f.read()
            lines = text.splitlines()
            self.assertEqual(lines[:7], [
                "#!/bin/sh", "#SBATCH --job-name=bidgp-sweep", "#SBATCH --array=1-4",
                "#SBATCH --ntasks=1",
                "#SBATCH --output=%s/slurm/%%A_%%a.log" % os.path.abspath(results),
                "#SBATCH --time=5", "#SBATCH --partition=debug"])
            tasks = [l for l in lines if re.match(r"\d+\) ", l)]
            self.assertEqual(len(tasks), 4)
            self.assertIn("numAgents=6_seed2.txt", tasks[3])
            self.assertIn(os.path.abspath(BIN), tasks[0])
            # Nothing to tabulate yet.
            early = run(sweep_cmd(pfile, results, *args, "--collect"))
            self.assertEqual(early.returncode, 1)
            self.assertIn("0 run(s) done now, 0 already finished, 4 failed", early.stdout)
            # Each array task's body, as Slurm would run it, in a folder of its own.
            for n in range(1, 5):
                t = run(["/bin/sh", script], env=dict(os.environ, SLURM_ARRAY_TASK_ID=str(n)),
                        cwd="/")
                self.assertEqual(t.returncode, 0, t.stderr)
            t = run(["/bin/sh", script], env=dict(os.environ, SLURM_ARRAY_TASK_ID="5"))
            self.assertEqual(t.returncode, 2)
            got = run(sweep_cmd(pfile, results, *args, "--collect"))
            self.assertEqual(got.returncode, 0, got.stderr)
            self.assertEqual(masked(got.stdout), masked(local.stdout))
            for name in sorted(os.listdir(os.path.join(d, "local", "runs"))):
                with open(os.path.join(d, "local", "runs", name)) as a, \
                        open(os.path.join(results, "runs", name)) as b:
                    self.assertEqual(masked(a.read()), masked(b.read()), name)
            again = run(sweep_cmd(pfile, results, *args, "--slurm"))
            self.assertEqual(again.stdout, "0 run(s) to do, 4 already finished\n")


if __name__ == "__main__":
    unittest.main()
