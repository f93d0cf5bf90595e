"""A fit's threads shared between the settings it scores at once: each setting's driver holds
one of `jobs` slots while it works and gives it up while its readout fits run on the shared
pool, so that no more than `jobs` threads compute at any time however the work interleaves."""
import threading
from concurrent.futures import ThreadPoolExecutor


class Cancelled(Exception):
    """Raised in the work still to start once another driver failed or the caller was
    interrupted."""


class Threads:
    def __init__(self, jobs):
        self.jobs = max(1, jobs)
        self._slots = threading.Semaphore(self.jobs)
        self._pool = ThreadPoolExecutor(self.jobs)
        self._cancelled = False

    def cancel(self):
        self._cancelled = True

    def close(self):
        self._pool.shutdown(cancel_futures=True)

    def _slotted(self, fn, item):
        with self._slots:
            if self._cancelled:
                raise Cancelled()
            return fn(item)

    def drive(self, fn, *args):
        """fn(*args) in a slot (the body of a driver thread)."""
        with self._slots:
            return fn(*args)

    def map(self, fn, items):
        """[fn(x) for x in items] on the pool, in order; called by a driver in its slot."""
        if self._cancelled:
            raise Cancelled()
        self._slots.release()
        try:
            futures = [self._pool.submit(self._slotted, fn, x) for x in items]
            return [f.result() for f in futures]
        finally:
            self._slots.acquire()


def at_once(n, jobs):
    """Whether `each` drives n items at once on `jobs` threads (else one after another)."""
    return n > 1 and jobs > 1


def each(jobs, fn, items):
    """[fn(threads, x) for x in items], each item driven in its own thread, all sharing
    `jobs` threads' worth of slots, in order of items. When one fails, or Ctrl-C interrupts
    the wait, the work not yet started is dropped and the error raised once the work already
    running has returned."""
    threads = Threads(jobs)
    try:
        if not at_once(len(items), threads.jobs):
            return [threads.drive(fn, threads, x) for x in items]
        with ThreadPoolExecutor(len(items)) as drivers:
            futures = [drivers.submit(threads.drive, fn, threads, x) for x in items]
            try:
                return [f.result() for f in futures]
            except BaseException:
                threads.cancel()
                raise
    finally:
        threads.close()
