"""The hosts of a run of jobs: GNU parallel's host options taken apart, sshlogin files, and which
exit statuses say the host, not the run, failed."""
import re

from . import cli

# Exit statuses of a job that say the host, not the run, failed: ssh could not connect or lost
# the connection (255), the files did not arrive (125), the program is missing there (126, 127).
HOST_FAULTS = (125, 126, 127, 255)

STATUS_MEANING = {125: "its files did not arrive on the host", 126: "the program cannot run there",
                  127: "no program at that path there", 255: "ssh failed or lost the host"}


def host_name(login):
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
