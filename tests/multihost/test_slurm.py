#!/usr/bin/python3
"""A sweep as a Slurm job array on a one-node cluster that the test starts in a temporary
folder (munged, slurmctld and slurmd in the foreground, on free ports of 127.0.0.1, with their
own key and configuration). The collected table and every output and classifier must equal
those of a sweep on this machine (CPU times aside). Exits 77 (skipped) with a message where
the cluster cannot be started (Slurm or munge missing, not root).

Usage: test_slurm.py BIDGP_BINARY
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import iriscase  # noqa: E402  (beside this file)
from test_multihost import children, free_port

SKIP = 77


def skip(why):
    print("SKIPPED: Slurm job-array sweep test: %s" % why)
    sys.exit(SKIP)


DAEMONS = {"munged": "/usr/sbin/munged", "slurmctld": "/usr/sbin/slurmctld",
           "slurmd": "/usr/sbin/slurmd"}


def stop(proc):
    """Asks a daemon to end (so it reaps its helpers), then makes sure of it."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            for pid in children(proc.pid)[::-1] + [proc.pid]:
                try:
                    os.kill(pid, 9)
                except ProcessLookupError:
                    pass
    proc.wait()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: test_slurm.py BIDGP_BINARY")
    binary = os.path.abspath(sys.argv[1])
    for name, path in DAEMONS.items():
        if not os.access(path, os.X_OK):
            skip("no %s (Debian packages slurmctld, slurmd, slurm-client, munge)" % path)
    for tool in ("mungekey", "sbatch", "squeue", "sinfo"):
        if shutil.which(tool) is None:
            skip("%s is not installed" % tool)
    if os.geteuid() != 0:
        skip("slurmd must run as root to start jobs")
    folder = tempfile.mkdtemp(prefix="bidgp-slurm-")
    procs = []
    started = time.time()
    try:
        for sub in ("state", "spool", "munge"):
            os.makedirs(os.path.join(folder, sub))
        key = os.path.join(folder, "munge", "munge.key")
        subprocess.run(["mungekey", "-c", "-k", key], check=True)
        os.chmod(key, 0o400)
        sock = os.path.join(folder, "munge", "socket")
        node = socket.gethostname().split(".")[0]
        conf = os.path.join(folder, "slurm.conf")
        plugstack = os.path.join(folder, "plugstack.conf")
        open(plugstack, "w").close()
        with open(conf, "w") as f:
            f.write("\n".join([
                "ClusterName=bidgptest", "SlurmctldHost=%s(127.0.0.1)" % node,
                "SlurmctldPort=%d" % free_port(), "SlurmdPort=%d" % free_port(),
                "AuthType=auth/munge", "CredType=cred/munge", "AuthInfo=socket=%s" % sock,
                "SlurmUser=root", "SlurmdUser=root",
                "StateSaveLocation=%s/state" % folder, "SlurmdSpoolDir=%s/spool" % folder,
                "SlurmctldPidFile=%s/slurmctld.pid" % folder,
                "SlurmdPidFile=%s/slurmd.pid" % folder,
                "SlurmctldLogFile=%s/slurmctld.log" % folder,
                "SlurmdLogFile=%s/slurmd.log" % folder,
                "ProctrackType=proctrack/linuxproc", "TaskPlugin=task/none",
                "SelectType=select/cons_tres", "SelectTypeParameters=CR_CPU",
                "SchedulerType=sched/builtin", "ReturnToService=2", "MpiDefault=none",
                "JobAcctGatherType=jobacct_gather/none",
                "AccountingStorageType=accounting_storage/none",
                "PlugStackConfig=%s" % plugstack, "MailProg=/bin/true",
                "NodeName=%s NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN" % node,
                "PartitionName=debug Nodes=%s Default=YES MaxTime=INFINITE State=UP" % node,
                ""]))
        env = dict(os.environ, SLURM_CONF=conf)
        log = open(os.path.join(folder, "daemons.log"), "w")
        m = os.path.join(folder, "munge")
        procs.append(subprocess.Popen(
            [DAEMONS["munged"], "-F", "-f", "--socket=" + sock, "--key-file=" + key,
             "--log-file=%s/log" % m, "--pid-file=%s/pid" % m, "--seed-file=%s/seed" % m],
            stdout=log, stderr=subprocess.STDOUT))
        end = time.time() + 10
        while not os.path.exists(sock) and time.time() < end:
            time.sleep(0.05)
        procs.append(subprocess.Popen([DAEMONS["slurmctld"], "-D", "-f", conf], env=env,
                                      stdout=log, stderr=subprocess.STDOUT))
        procs.append(subprocess.Popen([DAEMONS["slurmd"], "-D", "-f", conf, "-N", node],
                                      env=env, stdout=log, stderr=subprocess.STDOUT))
        end = time.time() + 30
        state = ""
        while time.time() < end:
            r = subprocess.run(["sinfo", "-h", "-o", "%t"], env=env, capture_output=True,
                               text=True)
            state = r.stdout.strip()
            if state == "idle":
                break
            time.sleep(0.3)
        if state != "idle":
            with open(os.path.join(folder, "daemons.log")) as f:
                skip("the one-node cluster does not come up (node state %r): %s" % (
                    state, " ".join(f.read().split()[-30:])))

        pfile = iriscase.short_iris(folder, "iris")
        results = os.path.join(folder, "results")
        sweep = iriscase.sweep_command(pfile, results, binary)
        local = subprocess.run(sweep, capture_output=True, text=True)
        assert local.returncode == 0, local.stderr
        os.rename(results, results + ".local")

        r = subprocess.run(sweep + ["--slurm"], capture_output=True, text=True)
        assert r.returncode == 0 and "6 run(s) to do" in r.stdout, (r.stdout, r.stderr)
        sub = subprocess.run(["sbatch", "--parsable", os.path.join(results, "sweep.sbatch")],
                             env=env, capture_output=True, text=True)
        assert sub.returncode == 0, sub.stderr
        job = sub.stdout.strip().split(";")[0]
        end = time.time() + 120
        while time.time() < end:
            q = subprocess.run(["squeue", "-h", "-j", job], env=env, capture_output=True,
                               text=True)
            if q.returncode == 0 and not q.stdout.strip():
                break
            time.sleep(0.5)
        else:
            raise AssertionError("the job array did not end: %s" % q.stdout)
        got = subprocess.run(sweep + ["--collect"], capture_output=True, text=True)
        assert got.returncode == 0, (got.stdout, got.stderr)
        assert iriscase.masked_table(got.stdout) == iriscase.masked_table(local.stdout), (
            got.stdout, local.stdout)
        mine = iriscase.assert_same_runs(results + ".local", results)
        print("Slurm job array of %d runs on a one-node cluster: %.1f s" % (
            len(mine) // 3, time.time() - started))
    finally:
        for p in reversed(procs):
            stop(p)
        shutil.rmtree(folder, ignore_errors=True)
    print("PASSED: Slurm job-array sweep test")
    return 0


if __name__ == "__main__":
    sys.exit(main())
