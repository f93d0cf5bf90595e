"""A model folder is a unit: bidgp-fit builds it whole in a folder beside the target and puts it
in place with a rename only when it is complete, so an interrupted or failed fit leaves the old
model as it was, and a model is never half one fit's and half another's.

Beside the target MODEL, in its parent folder:
  .MODEL.lock   the writers' lock (folderlock): one fit at a time per model folder;
  .MODEL.part   the folder being built; kept after a failed fit (its runs/ hold the trainer's
                errors), removed after an interrupted one and by the next fit;
  .MODEL.old    the replaced model, for the moment between the two renames, then removed.
A kill between the two renames leaves .MODEL.old and a whole .MODEL.part with no MODEL: the
next call on the folder (a fit, a predict, a show) finishes the commit (recover()), so the
new model is in place and the old one never lost before.
A target that exists and is not a model folder (nor an empty folder) is refused unless forced;
a fit never builds a folder that holds one of its inputs, since the folder is replaced whole.

Readers (bidgp-fit predict) open the folder once and read what they need through that handle
under a shared lock on it; the fit takes the old folder's lock exclusively before it removes it,
so a reader either reads the old model whole or, when the folder changed under it, reads again.
"""
import fcntl
import json
import os
import shutil
import signal
import stat
import sys
import time

from .cli import UserError
from .fileout import OutputError
from .folderlock import Lock

# What makes a folder a model folder of bidgp-fit: a fit writes these last-but-one files, and
# summary.json with the choice it made.
MARKS = ("model.txt", "ranges.txt", "summary.json")


def is_model_dir(path):
    if not all(os.path.isfile(os.path.join(path, m)) for m in MARKS):
        return False
    try:
        with open(os.path.join(path, "summary.json"), encoding="utf-8") as f:
            summary = json.load(f)
    except (OSError, ValueError):
        return False
    return isinstance(summary, dict) and "chosen" in summary


def _inside(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return os.path.commonpath([path, folder]) == folder


def _remove_tree(path):
    if os.path.lexists(path):
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)


def _exclusive_then_remove(path):
    """Removes an old model folder once no reader holds it."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError:
        _remove_tree(path)
        return
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        _remove_tree(path)
    finally:
        os.close(fd)


def recover(target):
    """Finishes a commit that a kill cut between its two renames, under the writers' lock:
    the new model (.part, whole: the commit starts only then) goes in place, or, when it is
    not there, the old one (.old) goes back. Returns whether the target is there now; a
    running fit's commit (the lock held) is left to it."""
    parent, name = os.path.split(os.path.realpath(target))
    part = os.path.join(parent, "." + name + ".part")
    old = os.path.join(parent, "." + name + ".old")
    if os.path.lexists(target) or not os.path.isdir(old):
        return os.path.lexists(target)
    try:
        with Lock(os.path.join(parent, "." + name + ".lock"), target, "bidgp-fit"):
            if not os.path.lexists(target) and os.path.isdir(old):
                os.rename(part if is_model_dir(part) else old, target)
            if os.path.lexists(target):
                try:
                    _exclusive_then_remove(old)
                except OSError:
                    pass  # the next fit removes it, or says why it cannot
    except (UserError, OSError):
        pass  # a fit holds the folder (it commits), or the parent cannot be written
    return os.path.lexists(target)


class Build:
    """The building of one model folder: a context manager whose `path` is the folder to
    fill; on a clean exit it replaces `target`. `inputs`: the files the fit reads."""

    def __init__(self, target, force=False, inputs=(), what="bidgp-fit"):
        if target in ("", None):
            raise UserError("no model folder given")
        self.target = os.path.realpath(target)
        self.given = target
        parent, name = os.path.split(self.target)
        if not name:
            raise UserError("cannot use %s as a model folder" % target)
        if not os.path.isdir(parent):
            raise UserError("cannot make the model folder %s: no such folder %s" % (target, parent))
        if not os.access(parent, os.W_OK | os.X_OK):
            raise UserError("cannot make the model folder %s: folder %s is not writable" % (
                target, parent))
        self.path = os.path.join(parent, "." + name + ".part")
        self._old = os.path.join(parent, "." + name + ".old")
        self._lock = Lock(os.path.join(parent, "." + name + ".lock"), target, what)
        self.force = force
        self.inputs = [p for p in inputs if p]
        self._check()

    def _check(self):
        """Everything that refuses the target, before anything is written."""
        t = self.target
        if os.path.lexists(t):
            if not os.path.isdir(t):
                raise UserError("%s exists and is not a folder: give another -o" % self.given)
            if not self.force and os.listdir(t) and not is_model_dir(t):
                raise UserError("%s exists and is not a model folder of bidgp-fit (no model.txt, "
                                "ranges.txt and summary.json): give another -o, or --force to "
                                "replace it" % self.given)
            if not os.access(t, os.W_OK | os.X_OK):
                # Its old model could be moved aside but never removed, and would stop every
                # later fit.
                raise UserError("%s is not writable: a fit replaces the folder whole and removes "
                                "the old one; make it writable or give another -o" % self.given)
        for p in self.inputs:
            if _inside(p, t):
                raise UserError("%s is inside the model folder %s, which the fit replaces "
                                "whole: move it out or give another -o" % (p, self.given))

    def __enter__(self):
        recover(self.target)  # a commit a kill cut short: its model first
        self._lock.__enter__()
        try:
            self._check()  # again, now that no other fit can change it
            if os.path.lexists(self._old) and not os.path.lexists(self.target):
                raise UserError("%s is missing and %s holds its old model: move it back to %s "
                                "(a fit into it was killed; it could not be put back)" % (
                                    self.given, self._old, self.given))
            try:
                _remove_tree(self._old)
            except OSError as err:
                raise UserError("cannot remove %s, the model a fit replaced: %s" % (
                    self._old, err.strerror))
            _remove_tree(self.path)  # a failed fit's, or one that was killed
            os.mkdir(self.path)
        except BaseException:
            self._lock.__exit__(None, None, None)
            raise
        return self

    @property
    def lock_fds(self):
        """The descriptor of the folder's lock, for the programs that write into the folder."""
        return (self._lock.fd,)

    def __exit__(self, kind, value, tb):
        try:
            if kind is None:
                self._commit()
            elif not issubclass(kind, UserError):
                _remove_tree(self.path)  # interrupted: nothing in it to look at
        finally:
            self._lock.__exit__(None, None, None)
        if kind is not None and issubclass(kind, OSError):
            raise self._unwritten(value) from None
        if kind is not None and issubclass(kind, OutputError):
            # A file of the model that could not be written (a full disk): named as the user
            # knows it; the folder at -o is as it was.
            raise OutputError("%s; %s is left as it was" % (
                str(value).replace(self.path, self.target), self.given)) from None
        return False

    def _unwritten(self, err):
        """An OSError on a file of the folder being built, in the user's names."""
        name = os.fsdecode(err.filename) if err.filename is not None else None
        if name is None or not _inside(name, self.path):
            return err
        return UserError("%s: %s; %s is left as it was" % (
            os.path.join(self.target, os.path.relpath(name, self.path)),
            err.strerror or err, self.given))

    def _commit(self):
        # No signal between the two renames: the target is missing only for that moment.
        old_int = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
        try:
            had = os.path.lexists(self.target)
            if had:
                os.rename(self.target, self._old)
            os.rename(self.path, self.target)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, old_int)
        if had:
            try:
                _exclusive_then_remove(self._old)
            except OSError as err:
                # The new model is in place: the old one's leftovers are the next fit's.
                print("bidgp-fit: the new model is in place; cannot remove the old one at %s: "
                      "%s" % (self._old, err.strerror), file=sys.stderr)


class Reader:
    """A model folder opened for reading: read(name) gives a file's bytes, all from the one
    folder that was at the path when it was opened; a context manager."""

    def __init__(self, path):
        self.path = path
        self._fd = None

    def __enter__(self):
        for _ in range(50):
            try:
                fd = os.open(self.path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
            except FileNotFoundError:
                # Between a fit's two renames, for a moment, or after a kill there: look again.
                if not recover(self.path):
                    time.sleep(0.01)
                continue
            except OSError as err:
                raise UserError("cannot read the model folder %s: %s" % (self.path, err.strerror))
            fcntl.flock(fd, fcntl.LOCK_SH)
            try:
                same = os.path.samestat(os.fstat(fd), os.stat(self.path))
            except OSError:
                same = False
            if same:
                self._fd = fd
                return self
            os.close(fd)  # replaced while we locked it: open the new one
        raise UserError("no model folder %s" % self.path)

    def __exit__(self, *exc):
        os.close(self._fd)
        return False

    def exists(self, name):
        try:
            os.stat(name, dir_fd=self._fd)
            return True
        except OSError:
            return False

    def read(self, name, limit=1 << 30):
        """The bytes of the model folder's file `name`, at most `limit` of them."""
        try:
            fd = os.open(name, os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK, dir_fd=self._fd)
        except FileNotFoundError:
            raise UserError("%s is not a model folder of bidgp-fit: no %s" % (self.path, name))
        except OSError as err:
            raise UserError("cannot read %s: %s" % (os.path.join(self.path, name), err.strerror))
        with os.fdopen(fd, "rb") as f:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                raise UserError("%s is not a regular file" % os.path.join(self.path, name))
            data = f.read(limit + 1)
        if len(data) > limit:
            raise UserError("%s is larger than %d bytes" % (os.path.join(self.path, name), limit))
        return data
