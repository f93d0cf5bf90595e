"""What every command of the tools shares: one-line errors, quiet broken pipes, --version."""
import argparse
import atexit
import os
import sys
import threading

VERSION = "bidgp tools 1.1"


class UserError(Exception):
    """A fault of the user's input or files: one line on standard error, exit status 1."""


# The trainer's generator keeps the low 32 bits of its seed (srand48), so seeds 1 and 2^32 + 1
# train the same run: the tools take the seeds that differ, 0 to 2^32 - 1.
SEEDS = (0, (1 << 32) - 1)


def seed_problem(first, count=1):
    """Why the seeds first, first + 1, ..., first + count - 1 are not the generator's, or
    None."""
    if SEEDS[0] <= first and first + count - 1 <= SEEDS[1]:
        return None
    return ("the generator keeps 32 bits of a seed: seeds run from %d to %d%s" % (
        SEEDS[0], SEEDS[1], "" if count == 1 else " (%d seeds from %d end at %d)" % (
            count, first, first + count - 1)))


# Ceilings of the fit's --set values where the parameter table has none: far beyond any fit's
# use, below what would run for ever or fill memory at its first epoch.
SET_CEILINGS = {"numAgents": 10000, "numTests": 1000000}


def set_problem(values):
    """Why a --set value (a dict key -> int) is beyond its ceiling, or None."""
    for key, most in SET_CEILINGS.items():
        if values.get(key, 0) > most:
            return "--set %s=%d: at most %d" % (key, values[key], most)
    return None


class ArgumentParser(argparse.ArgumentParser):
    """argparse with --version; usage errors print the usage line and exit 2 (argparse's own)."""

    def __init__(self, *args, **kwargs):
        # An abbreviation of one option must not pass for another (--seed for --seeds).
        kwargs.setdefault("allow_abbrev", False)
        super().__init__(*args, **kwargs)
        self.add_argument("--version", action="version", version="%(prog)s " + VERSION)


MAX_SHOWN_NAME = 80  # characters of a name shown whole in a line of text


def shown(name, most=MAX_SHOWN_NAME):
    """A name (a class, a column) as a line of text shows it: a character that is not
    printable (a control, a mark that reorders text such as U+202E, a line separator) as
    <U+XXXX>, so it cannot turn or break the rest of the line; a long name cut and marked."""
    name = str(name)
    cut = len(name) > most
    text = "".join(c if c.isprintable() else "<U+%04X>" % ord(c) for c in name[:most])
    return text + ("...(%d characters)" % len(name) if cut else "")


def usable_cores():
    """The cores this process may run on (its affinity mask, as taskset or a cgroup set it)."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def leave(status):
    """Ends the process with `status` once the exit handlers have run, without the
    interpreter's teardown of its modules: after a fit, with NumPy, scikit-learn and
    matplotlib loaded, that took 0.16 s and did nothing the files need. Everything is
    written and flushed first; where a stream cannot be flushed (a reader gone), or a thread
    that the usual exit waits for is still at work, the usual exit is taken instead."""
    try:
        sys.stdout.flush()
        sys.stderr.flush()
    except (OSError, ValueError):
        sys.exit(status)
    main = threading.main_thread()
    if any(t is not main and not t.daemon and t.is_alive() for t in threading.enumerate()):
        sys.exit(status)  # a thread the usual exit waits for: it does
    # Daemon threads end with the process either way.
    atexit._run_exitfuncs()
    os._exit(status)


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
