"""A fit's threads shared between the settings it scores at once: each setting's driver holds
one of `jobs` slots while it works and gives it up while its readout fits run on the shared
pool, so that no more than `jobs` threads compute at any time however the work interleaves."""
import multiprocessing
import os
import sys
import threading
import time
from concurrent.futures import Future, ProcessPoolExecutor, ThreadPoolExecutor, wait


def _forks():
    """Whether work goes to forked processes here (elsewhere a fork beside threads is not
    safe, and it runs on the threads themselves)."""
    return sys.platform.startswith("linux")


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

    def take(self):
        """Takes a slot for work beside the pool's (a run still training)."""
        self._slots.acquire()

    def give(self):
        """Gives back a slot that take() took."""
        self._slots.release()

    def close(self):
        self._pool.shutdown(cancel_futures=True)

    def _slotted(self, fn, item, before=None):
        if before is not None:
            before(item)
        with self._slots:
            if self._cancelled:
                raise Cancelled()
            return fn(item)

    def outside(self, fn):
        """fn() with the caller's slot given up meanwhile: a wait for work that may need a
        slot itself."""
        self._slots.release()
        try:
            return fn()
        finally:
            self._slots.acquire()

    def drive(self, fn, *args):
        """fn(*args) in a slot (the body of a driver thread)."""
        with self._slots:
            return fn(*args)

    def map(self, fn, items, before=None):
        """[fn(x) for x in items] on the pool, in order; called by a driver in its slot.
        before(x), when given, is called first, outside a slot (a wait for what fn(x)
        needs, which must not keep a slot from the work that makes it)."""
        if self._cancelled:
            raise Cancelled()
        self._slots.release()
        try:
            futures = [self._pool.submit(self._slotted, fn, x, before) for x in items]
            return [f.result() for f in futures]
        finally:
            self._slots.acquire()


class Driven:
    """fn(*args) beside the caller's work, in one of `threads`' slots: in a thread of its own
    where the slots are shared (jobs above 1), else only once its result is asked for, in the
    caller's slot. result() waits for what it returns (raising what it raised); wait() waits
    for it to end, whatever its outcome."""

    def __init__(self, threads, fn, *args):
        self._fn, self._args, self._threads = fn, args, threads
        self._future, self._thread = Future(), None
        if threads.jobs > 1:
            self._thread = threading.Thread(target=self._run, args=(True,), daemon=True)
            self._thread.start()

    def _run(self, slotted):
        try:
            self._future.set_result(self._threads.drive(self._fn, *self._args) if slotted
                                    else self._fn(*self._args))
        except BaseException as err:
            self._future.set_exception(err)

    def wait(self):
        """Called in the caller's slot, which is given up meanwhile."""
        if self._thread is not None:
            self._threads.outside(self._thread.join)

    def result(self):
        if self._thread is None and not self._future.done():
            self._run(False)
        self.wait()
        return self._future.result()


def at_once(n, jobs):
    """Whether `each` drives n items at once on `jobs` threads (else one after another)."""
    return n > 1 and jobs > 1


def each(jobs, fn, items, lend=None):
    """[fn(threads, x) for x in items], each item driven in its own thread, all sharing
    `jobs` threads' worth of slots, in order of items. When one fails, or Ctrl-C interrupts
    the wait, the work not yet started is dropped and the error raised once the work already
    running has returned: the first item's own error, not the Cancelled of an item whose
    work was dropped for a later one's failure. lend(threads), when given, is called before
    any item starts: work beside this (the runs still training) may take some of the slots
    for a while, and cancel the work."""
    threads = Threads(jobs)
    if lend is not None:
        lend(threads)
    try:
        if not at_once(len(items), threads.jobs):
            return [threads.drive(fn, threads, x) for x in items]
        with ThreadPoolExecutor(len(items)) as drivers:
            futures = [drivers.submit(threads.drive, fn, threads, x) for x in items]
            try:
                return [f.result() for f in futures]
            except Cancelled:
                threads.cancel()
                wait(futures)
                for f in futures:
                    if not isinstance(f.exception(), (Cancelled, type(None))):
                        raise f.exception()
                raise
            except BaseException:
                threads.cancel()
                raise
    finally:
        threads.close()


# What the worker processes of `processes` read: set before they are forked, so that large
# arrays reach them without being pickled.
_SHARED = {}
_SHARED_LOCK = threading.Lock()


def _call(key, fn, item):
    return fn(_SHARED[key], item)


# How often a worker looks whether the fit that forked it is still there.
PARENT_LOOK = 0.05


def _ending_with(parent):
    """A worker's start: a thread that ends the worker once its parent is gone. Not the
    kernel's parent-death signal, which follows the thread that forked the worker, and any
    of the fit's threads may be the one whose submit forks it."""
    def watch():
        while os.getppid() == parent:
            time.sleep(PARENT_LOOK)
        os._exit(1)

    threading.Thread(target=watch, daemon=True).start()


class Apart:
    """fn(*args, tell) in a forked process, so that its steps do not wait for this process's
    threads (the solver's steps hold the interpreter's lock): result() gives what it returns,
    each tell(x) there heard(x) here as it comes; stop(), from another thread, ends it (result
    then raises). Where processes cannot be forked, fn runs here, tell being heard."""

    def __init__(self, fn, args, heard):
        self._call, self._lock, self._forked, self._stopped = (fn, args, heard), \
            threading.Lock(), None, False

    def result(self):
        fn, args, heard = self._call
        if not _forks():
            return fn(*args, heard)
        with self._lock:
            if self._stopped:
                raise Cancelled()
            self._forked = Forked(fn, *args, heard=heard)
        return self._forked.result()

    def stop(self):
        with self._lock:
            self._stopped = True
            if self._forked is not None:
                self._forked.stop()


def processes(threads, fn, shared, items, done=lambda: None, ready=lambda x: x):
    """[fn(shared, ready(x)) for x in items] in forked worker processes, each item waited for
    in one of `threads`' slots, so that no more than its `jobs` compute at once; in order of
    items. ready(x) may wait for what the item needs (outside a slot); what it returns goes
    to the worker. Where processes cannot be forked, on the threads themselves. done() is
    called as each item ends (from any thread)."""
    def ended(result):
        done()
        return result

    jobs = {}

    def prepared(i):
        jobs[i] = ready(items[i])

    if not _forks():
        return threads.map(lambda i: ended(fn(shared, jobs.pop(i))), range(len(items)),
                           prepared)
    with _SHARED_LOCK:
        key = max(_SHARED, default=0) + 1
        _SHARED[key] = shared
        try:
            # A worker ends with the fit (it holds the fit's descriptors, its folder's lock
            # among them, so a killed fit's workers must not outlive it).
            pool = ProcessPoolExecutor(min(threads.jobs, len(items)),
                                       mp_context=multiprocessing.get_context("fork"),
                                       initializer=_ending_with, initargs=(os.getpid(),))
            # The workers are forked at the first submit, while `shared` is in place.
            first = pool.submit(_call, key, fn, ready(items[0]))
        except BaseException:
            del _SHARED[key]
            raise
    try:
        futures = {0: first}

        def waited(i):
            f = futures.get(i) or pool.submit(_call, key, fn, jobs.pop(i))
            return ended(f.result())
        return threads.map(waited, range(len(items)), lambda i: i == 0 or prepared(i))
    finally:
        pool.shutdown(cancel_futures=True)
        with _SHARED_LOCK:
            del _SHARED[key]


class Forked:
    """fn(*args) started at once in a forked process that ends with this one: result() waits
    for what it returns (raising what it raised), stop() ends it and waits, so that nothing
    it holds (the fit's folder lock among the descriptors) outlives a fit that gave up. With
    `heard`, fn gets one more argument, tell: each tell(x) there is heard(x) here, in
    result()'s thread, as it comes."""

    def __init__(self, fn, *args, heard=None):
        ctx = multiprocessing.get_context("fork")
        self._answer, send = ctx.Pipe(duplex=False)
        self._heard = heard
        parent = os.getpid()

        def run():
            _ending_with(parent)
            try:
                told = () if heard is None else (lambda x: send.send((None, x)),)
                out = (True, fn(*args, *told))
            except BaseException as err:  # told to the parent, which raises it
                out = (False, err)
            send.send(out)

        self._process = ctx.Process(target=run, daemon=True)
        self._process.start()
        send.close()

    def result(self):
        try:
            while True:
                ok, value = self._answer.recv()
                if ok is not None:
                    break
                self._heard(value)
        except EOFError:
            ok, value = False, RuntimeError("a forked process ended with no answer (exit "
                                            "status %s)" % self._process.exitcode)
        except BaseException:
            self.stop()
            raise
        self._process.join()
        self._answer.close()
        if not ok:
            raise value
        return value

    def stop(self):
        self._process.kill()
        self._process.join()
        self._answer.close()
