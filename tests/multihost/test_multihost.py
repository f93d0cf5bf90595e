#!/usr/bin/python3
"""A sweep over two ssh hosts, both played by OpenSSH servers on 127.0.0.1 that the test
starts with its own keys and configuration in a temporary folder. The remote sweep must give
the same outputs, classifiers and table as a sweep on this machine (CPU times aside), and must
still finish every run when one server is stopped in the middle, saying which runs it ran
again. Exits 77 (skipped) with a message where no server can be started. On a busy machine an
sshd may drop a connection in its handshake: every ssh of the test (GNU parallel's and rsync's)
goes through a wrapper that tries such a connection again, never one that was refused or cut
after it was made (the stopped host's).

Usage: test_multihost.py BIDGP_BINARY
"""
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import iriscase  # noqa: E402  (beside this file)

SSHD = "/usr/sbin/sshd"
SKIP = 77


def skip(why):
    print("SKIPPED: multi-host sweep test: %s" % why)
    sys.exit(SKIP)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def children(pid):
    """Every descendant of a process, deepest last (from /proc)."""
    kids = []
    for path in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(path) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            child = int(path.split("/")[2])
            kids += [child] + children(child)
    return kids


def cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode("utf-8", "replace")
    except OSError:
        return ""


class Server:
    """One sshd on 127.0.0.1, in the foreground, with its own configuration."""

    def __init__(self, folder, name, keys):
        self.port = free_port()
        self.log = os.path.join(folder, name + ".log")
        self.config = os.path.join(folder, name + "_config")
        with open(self.config, "w") as f:
            f.write("\n".join([
                "Port %d" % self.port, "ListenAddress 127.0.0.1",
                "HostKey %s" % keys["host"],
                "AuthorizedKeysFile %s" % keys["authorized"],
                "PidFile %s" % os.path.join(folder, name + ".pid"),
                "UsePAM no", "StrictModes no", "PermitRootLogin prohibit-password",
                "PasswordAuthentication no", "KbdInteractiveAuthentication no",
                "MaxStartups 64", "MaxSessions 64",
                # GNU parallel's work folders of the remote side stay in the test's folder.
                "SetEnv HOME=%s" % keys["home"], ""]))
        self.proc = subprocess.Popen([SSHD, "-D", "-e", "-f", self.config],
                                     stdout=open(self.log, "w"), stderr=subprocess.STDOUT)

    def wait_listening(self, seconds=10):
        end = time.time() + seconds
        while time.time() < end:
            if self.proc.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.1)
        return False

    def stop(self):
        """Stops the server and every session it serves: the host is gone."""
        if self.proc.poll() is None:
            for pid in [self.proc.pid] + children(self.proc.pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.proc.wait()


# ssh, tried again (up to 5 times, a second more between tries) when the connection fails
# before the client is authenticated (a handshake the busy server reset or took too long for:
# nothing has run on the host yet); anything else, a refused connection or a session cut on a
# stopped host included, is ssh's own result. ssh's own messages go to a log (verbose, to tell
# whether it got that far), shown on standard error when ssh itself failed.
SSH_RETRY = r"""#!/bin/sh
log=$(mktemp) || exit 255
try=0
while :; do
  : >"$log"
  ssh -F %s -E "$log" -o LogLevel=VERBOSE "$@"; status=$?
  if [ $status -eq 255 ] && [ $try -lt 5 ] && ! grep -q "^Authenticated to" "$log" &&
     ! grep -q "Connection refused" "$log"; then
    try=$((try + 1)); echo "ssh $*: not connected, try $try again" >>%s; sleep $try
    continue
  fi
  [ $status -ne 255 ] || cat "$log" >&2
  rm -f "$log"; exit $status
done
"""


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: test_multihost.py BIDGP_BINARY")
    binary = os.path.abspath(sys.argv[1])
    for tool in (SSHD, "ssh", "ssh-keygen", "rsync", "parallel", "tar"):
        if shutil.which(tool) is None:
            skip("%s is not installed" % tool)
    made_privsep = False
    if os.geteuid() == 0 and not os.path.isdir("/run/sshd"):
        # sshd run as root wants its privilege separation folder (the service makes it).
        os.makedirs("/run/sshd", mode=0o755)
        made_privsep = True
    folder = tempfile.mkdtemp(prefix="bidgp-multihost-")
    servers = []
    started = time.time()
    try:
        keys = {"host": os.path.join(folder, "host_key"),
                "client": os.path.join(folder, "client_key"),
                "authorized": os.path.join(folder, "authorized_keys"),
                "home": os.path.join(folder, "home")}
        os.makedirs(keys["home"])
        for k in ("host", "client"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", keys[k]],
                           check=True)
        shutil.copy(keys["client"] + ".pub", keys["authorized"])
        servers = [Server(folder, "hostA", keys), Server(folder, "hostB", keys)]
        for s in servers:
            if not s.wait_listening():
                with open(s.log) as f:
                    skip("sshd does not start here: %s" % " ".join(f.read().split())[:200])
        user = os.environ.get("USER") or ("root" if os.geteuid() == 0 else
                                          subprocess.run(["id", "-un"], capture_output=True,
                                                         text=True).stdout.strip())
        ssh_config = os.path.join(folder, "ssh_config")
        with open(ssh_config, "w") as f:
            for name, s in zip(("hostA", "hostB"), servers):
                f.write("\n".join([
                    "Host %s" % name, "  HostName 127.0.0.1", "  Port %d" % s.port,
                    "  User %s" % user, "  IdentityFile %s" % keys["client"],
                    "  IdentitiesOnly yes", "  BatchMode yes", "  ConnectTimeout 15",
                    "  StrictHostKeyChecking no", "  UserKnownHostsFile /dev/null",
                    "  LogLevel ERROR", ""]))
        ssh = os.path.join(folder, "ssh-retry")
        retries = os.path.join(folder, "ssh-retries.log")
        with open(ssh, "w") as f:
            f.write(SSH_RETRY % (ssh_config, retries))
        os.chmod(ssh, 0o755)
        probe = subprocess.run([ssh, "hostA", "true"], capture_output=True, text=True,
                               timeout=60)
        assert probe.returncode == 0, "ssh to the test's sshd fails: %s" % probe.stderr.strip()

        # The data: iris with few epochs; a folder with a blank, to carry such names over.
        pfile = iriscase.short_iris(folder, "iris data")
        env = dict(os.environ, HOME=keys["home"])
        results = os.path.join(folder, "results")
        sweep = iriscase.sweep_command(pfile, results, binary)

        local = subprocess.run(sweep + ["--", "-j", "2"], capture_output=True, text=True,
                               env=env)
        assert local.returncode == 0, local.stderr
        os.rename(results, results + ".local")

        # Both hosts, one of them stopped in the middle. The hosts' binary
        # is at a path of its own (--remote-bidgp).
        remote_bin = os.path.join(folder, "remote bin", "bidgp")
        os.makedirs(os.path.dirname(remote_bin))
        shutil.copy(binary, remote_bin + ".real")
        # A run of the short case can end between two looks at hostB's processes on a busy
        # machine: each run waits a second first, so that the stop below finds one going.
        with open(remote_bin, "w") as f:
            f.write('#!/bin/sh\nsleep 1\nexec "$0.real" "$@"\n')
        os.chmod(remote_bin, 0o755)
        remote = subprocess.Popen(sweep + ["-S", "2/hostA", "-S", "2/hostB", "--remote-bidgp",
                                           remote_bin, "--", "--ssh", ssh],
                                  stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, env=env)
        joblog = os.path.join(results, "joblog.txt")
        # Stopped while one of its runs is going: a bidgp under its sshd.
        end = time.time() + 60
        while time.time() < end and remote.poll() is None:
            if any(remote_bin in cmdline(p) for p in children(servers[1].proc.pid)):
                break
            time.sleep(0.02)
        servers[1].stop()
        out, err = remote.communicate(timeout=240)
        print(err, end="")
        assert remote.returncode == 0, "remote sweep failed: %d\n%s" % (remote.returncode, err)
        assert iriscase.masked_table(out) == iriscase.masked_table(local.stdout), (
            out, local.stdout)
        assert "6 run(s) done now, 0 already finished" in out, out
        assert re.search(r"failed on hostB \(exit status 255\), run again on hostA", err), err
        mine = iriscase.assert_same_runs(results + ".local", results)
        assert len([n for n in mine if n.endswith(".solution")]) == 6, mine
        with open(joblog) as f:
            rows = f.read().splitlines()[1:]
        hosts = [l.split("\t")[1] for l in rows]
        assert "hostA" in hosts and len(hosts) >= 6, hosts
        assert all(remote_bin in l for l in rows), rows[0]
        print("remote sweep over two hosts, one stopped: %d runs, %.1f s" % (
            len(mine) // 3, time.time() - started))
        if os.path.exists(retries):
            with open(retries) as f:
                print("handshakes tried again:", len(f.readlines()))
    finally:
        for s in servers:
            s.stop()
        shutil.rmtree(folder, ignore_errors=True)
        if made_privsep:
            try:
                os.rmdir("/run/sshd")
            except OSError:
                pass
    print("PASSED: multi-host sweep test")
    return 0


if __name__ == "__main__":
    sys.exit(main())
