"""The one locking rule for folders that tools write over time (a sweep's results folder, a
model folder): a writer holds an exclusive lock on a lock file for as long as it writes; a
second writer is refused at once with a message naming the folder and the process that holds
it. The lock is the kernel's (flock), so it goes with the process that held it, however that
process ended; the lock file itself stays (removing it would let two writers lock two
different files of one name).

A writer may hand the lock's descriptor (Lock.fd) to the programs it starts for its work
(GNU parallel and the runs under it), so the lock lasts until the last of them has ended: a
writer killed with SIGKILL leaves its folder locked until its runs are gone, and no second
writer starts beside them."""
import errno
import fcntl
import os
import time

from .cli import UserError


class FolderBusy(UserError):
    """Another process writes the folder."""


class Lock:
    """An exclusive lock on `path` (a file, made when missing) for writing `folder`; a
    context manager. `what` names the writer in the refusal ("bidgp-sweep")."""

    def __init__(self, path, folder, what):
        self.path, self.folder, self.what, self._fd = path, folder, what, None

    def __enter__(self):
        try:
            fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC | os.O_NOFOLLOW, 0o644)
        except OSError as err:
            raise UserError("cannot lock %s: %s" % (self.folder, err.strerror))
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as err:
            holder = _holder(fd)
            os.close(fd)
            if err.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                raise FolderBusy("%s is being written by another %s%s: wait until it ends" % (
                    self.folder, self.what, (" (process %s)" % holder) if holder else ""))
            raise UserError("cannot lock %s: %s" % (self.folder, err.strerror))
        os.ftruncate(fd, 0)
        os.write(fd, b"%d\n" % os.getpid())
        self._fd = fd
        return self

    @property
    def fd(self):
        """The lock's descriptor while it is held (None otherwise)."""
        return self._fd

    def __exit__(self, *exc):
        os.close(self._fd)  # closing the last descriptor releases the lock
        self._fd = None
        return False


def _holder(fd, tries=50):
    """The process id the holder wrote; it writes it just after taking the lock, so a writer
    refused in between waits for it a little (up to a second) before naming nobody."""
    for _ in range(tries):
        try:
            text = os.pread(fd, 32, 0).decode("ascii", "replace").strip()
        except OSError:
            return None
        if text.isdigit():
            return text
        time.sleep(0.02)
    return None
