"""What every command of the tools shares: one-line errors, quiet broken pipes, --version."""
import argparse
import os
import sys

VERSION = "bidgp tools 1.1"


class UserError(Exception):
    """A fault of the user's input or files: one line on standard error, exit status 1."""


class ArgumentParser(argparse.ArgumentParser):
    """argparse with --version; usage errors print the usage line and exit 2 (argparse's own)."""

    def __init__(self, *args, **kwargs):
        # An abbreviation of one option must not pass for another (--seed for --seeds).
        kwargs.setdefault("allow_abbrev", False)
        super().__init__(*args, **kwargs)
        self.add_argument("--version", action="version", version="%(prog)s " + VERSION)


def usable_cores():
    """The cores this process may run on (its affinity mask, as taskset or a cgroup set it)."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def run(prog, main):
    """Runs main() and turns user errors, broken pipes and interrupts into exit statuses."""
    try:
        status = main()
        sys.stdout.flush()
        return status or 0
    except BrokenPipeError:
        # The reader went away (`| head`): end quietly, without a traceback on flush at exit.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    except KeyboardInterrupt:
        print("%s: interrupted" % prog, file=sys.stderr)
        return 130
    except UserError as err:
        print("%s: %s" % (prog, err), file=sys.stderr)
        return 1
    except OSError as err:
        name = getattr(err, "filename", None)
        msg = err.strerror or str(err)
        print("%s: %s%s" % (prog, (str(name) + ": ") if name else "", msg), file=sys.stderr)
        return 1
