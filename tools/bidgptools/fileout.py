"""Writing output files so that a failure never leaves a damaged or foreign file behind.

The rules every tool follows: refuse a target that exists and is not a regular file (a device, a
FIFO, a directory) and one that is the same file as an input; write a temporary beside the
target with an unpredictable name, created exclusively (never through a link); flush and sync;
keep the target's permission bits; rename into place; remove the temporary on every failure and
on SIGINT/SIGTERM. A link to a regular file is written through: its target is replaced and the
link stays.
"""
import os
import signal
import stat
import tempfile

from .cli import UserError


class OutputError(UserError):
    """A target that must not or cannot be written; the message names it and says why."""


_pending = set()
_handlers_installed = False


def _cleanup_and_reraise(signum, frame):
    for tmp in list(_pending):
        try:
            os.unlink(tmp)
        except OSError:
            pass
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def _install_handlers():
    global _handlers_installed
    if _handlers_installed:
        return
    for sig in (signal.SIGINT, signal.SIGTERM):
        try:
            if signal.getsignal(sig) in (signal.SIG_DFL, signal.default_int_handler):
                signal.signal(sig, _cleanup_and_reraise)
        except ValueError:  # not the main thread: the caller handles signals
            pass
    _handlers_installed = True


def resolve(path):
    """The file a write to `path` replaces: a link is followed to its target."""
    return os.path.realpath(path)


def check_target(path, inputs=()):
    """Refuses, before any work, a target that cannot or must not be replaced."""
    if path == "":
        raise OutputError("cannot write '': empty file name")
    real = resolve(path)
    try:
        st = os.stat(real)
    except FileNotFoundError:
        st = None
    except OSError as err:
        raise OutputError("cannot write %s: %s" % (path, err.strerror))
    if st is not None and not stat.S_ISREG(st.st_mode):
        raise OutputError("cannot write %s: it exists and is not a regular file" % path)
    folder = os.path.dirname(real) or "."
    if not os.path.isdir(folder):
        raise OutputError("cannot write %s: no such folder %s" % (path, folder))
    if not os.access(folder, os.W_OK | os.X_OK):
        raise OutputError("cannot write %s: folder %s is not writable" % (path, folder))
    name_max = os.pathconf(folder, "PC_NAME_MAX")
    # The temporary's name is the target's plus a short suffix; both must fit.
    if len(os.fsencode(os.path.basename(real))) + 12 > name_max:
        raise OutputError("cannot write %s: file name too long" % path)
    if st is not None:
        for inp in inputs:
            try:
                ist = os.stat(inp)
            except OSError:
                continue
            if (ist.st_dev, ist.st_ino) == (st.st_dev, st.st_ino):
                raise OutputError("cannot write %s: it is the input %s" % (path, inp))
    return real


def write_bytes(path, data, inputs=()):
    """Replaces `path` with `data` (bytes) by the rules above."""
    real = check_target(path, inputs)
    folder = os.path.dirname(real) or "."
    _install_handlers()
    try:
        mode = stat.S_IMODE(os.stat(real).st_mode)
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        mode = 0o666 & ~umask
    try:
        fd, tmp = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(real) + ".",
                                   suffix=".tmp")
    except OSError as err:
        raise OutputError("cannot write %s: %s" % (path, err.strerror))
    _pending.add(tmp)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fchmod(f.fileno(), mode)
            os.fsync(f.fileno())
        os.replace(tmp, real)
    except OSError as err:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise OutputError("cannot write %s: %s" % (path, err.strerror))
    except BaseException:
        # Ctrl-C while a caller has its own SIGINT handler: no temporary stays behind either.
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
    finally:
        _pending.discard(tmp)


def write_text(path, text, inputs=()):
    write_bytes(path, text.encode("utf-8"), inputs)
