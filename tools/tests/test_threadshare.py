"""The fit's settings scored at once: never more threads computing than the fit was given,
and the same candidates and reports, in the same order, as one setting after another."""
import os
import sys
import threading
import time
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from bidgptools.fit import strategy, threadshare  # noqa: E402
from test_readout import FakeBackend  # noqa: E402


class Busy:
    """Counts the threads inside `work` at once."""

    def __init__(self):
        self.lock, self.now, self.most = threading.Lock(), 0, 0

    def work(self, value):
        with self.lock:
            self.now += 1
            self.most = max(self.most, self.now)
        time.sleep(0.01)
        with self.lock:
            self.now -= 1
        return value


class ThreadShareTest(unittest.TestCase):
    def test_drivers_and_their_tasks_stay_within_the_jobs(self):
        for jobs in (1, 2, 3):
            busy = Busy()

            def driver(threads, k):
                first = busy.work(k)
                mapped = threads.map(lambda i: busy.work(10 * k + i), range(7))
                return [first] + mapped + [busy.work(-k)]

            got = threadshare.each(jobs, driver, [1, 2, 3, 4])
            self.assertEqual(got, [[k] + [10 * k + i for i in range(7)] + [-k]
                                   for k in (1, 2, 3, 4)])
            self.assertLessEqual(busy.most, jobs)
            if jobs > 1:  # the work did overlap
                self.assertGreater(busy.most, 1)

    def test_a_failure_is_raised_and_the_work_not_started_dropped(self):
        ran = []

        def driver(threads, k):
            if k == 0:
                time.sleep(0.05)
                raise ZeroDivisionError()
            return threads.map(lambda i: ran.append(time.sleep(0.02)), range(100))

        with self.assertRaises(ZeroDivisionError):
            threadshare.each(2, driver, [0, 1])
        self.assertLess(len(ran), 50)


def _tells(n, fail, tell):
    for i in range(n):
        tell(i * i)
    if fail:
        raise ValueError("after %d" % n)
    return "done %d" % n


def _tells_forever(tell):
    while True:
        tell(1)
        time.sleep(0.01)


class ApartTest(unittest.TestCase):
    def test_tells_arrive_in_order_before_the_result_or_the_failure(self):
        for n, fail in ((0, False), (3, False), (2, True)):
            heard = []
            if fail:
                with self.assertRaisesRegex(ValueError, "after 2"):
                    threadshare.Apart(_tells, (n, fail), heard.append).result()
            else:
                self.assertEqual(threadshare.Apart(_tells, (n, fail), heard.append).result(),
                                 "done %d" % n)
            self.assertEqual(heard, [i * i for i in range(n)])

    def test_a_listener_that_fails_ends_the_process(self):
        def heard(x):
            raise KeyError(x)

        f = threadshare.Forked(_tells_forever, heard=heard)
        with self.assertRaises(KeyError):
            f.result()
        self.assertFalse(f._process.is_alive())


class ReadoutBesidePruningTest(unittest.TestCase):
    """The readout reads the runs' own agents, so its choice goes on while the seeds are
    pruned; a failure of the pruning still ends the fit with its own error."""

    RUNS = {"seed1%s" % t: [(i + 1, i % 3) for i in range(3)] for t in ("", "-b")}
    RUNS.update({"seed2%s" % t: [(i + 4, i % 3) for i in range(3)] for t in ("", "-b")})

    def candidates(self, be, jobs, tags=("",)):
        y = np.arange(60) % 3
        rows = [[float(c) + 0.01 * (k % 7)] for k, c in enumerate(y)]
        return strategy.candidates_of(
            be, [(t, {"minIndSize": 1, "maxIndSize": 16 * (k + 1)}) for k, t in enumerate(tags)],
            lambda tag: [(s, "seed%d%s" % (s, tag), "seed%d%s" % (s, tag)) for s in (1, 2)],
            rows, list(y), True, jobs, report=lambda line: None)

    def test_the_seeds_are_pruned_while_the_readout_reads_their_agents(self):
        class Waiting(FakeBackend):
            def __init__(self, models):
                super().__init__(models)
                self.reading, self.seen = threading.Event(), []

            def bids(self, model, data):
                self.reading.set()
                return super().bids(model, data)

            def prune(self, model, data, start, name):
                if name.endswith(".solution.pruned"):  # a seed's, not a fold's
                    self.seen.append(self.reading.wait(5))
                return super().prune(model, data, start, name)

        be = Waiting(self.RUNS)
        kinds = [c["kind"] for c in self.candidates(be, 2)]
        self.assertEqual(kinds, ["highest bid", "readout"])
        self.assertEqual(be.seen, [True, True])

    def test_a_pruning_that_fails_is_raised_once_the_readout_has_ended(self):
        class Failing(FakeBackend):
            def __init__(self, models, failing):
                super().__init__(models)
                self.failing = failing

            def prune(self, model, data, start, name):
                if name.startswith(self.failing):
                    raise ZeroDivisionError()
                if not name.startswith("seed2-b"):
                    time.sleep(0.05)  # the failing setting's seed fails before these end
                return super().prune(model, data, start, name)

        # Two settings failing at once on two threads: each waits for its readout without
        # keeping the slot that readout may need. Where only the second setting fails, the
        # first one's work is dropped: its error is the second's, not a Cancelled.
        for jobs, tags, failing in ((1, ("",), "seed2"), (2, ("",), "seed2"),
                                    (2, ("", "-b"), "seed2"), (3, ("", "-b"), "seed2"),
                                    (2, ("", "-b"), "seed2-b"), (3, ("", "-b"), "seed2-b")):
            before, raised = threading.active_count(), []

            def fit():
                try:
                    self.candidates(Failing(self.RUNS, failing), jobs, tags)
                except ZeroDivisionError:
                    raised.append(True)

            t = threading.Thread(target=fit, daemon=True)
            t.start()
            t.join(30)
            self.assertFalse(t.is_alive(), (jobs, tags, failing))
            self.assertEqual((raised, threading.active_count()), ([True], before),
                             (jobs, tags, failing))


class SettingsAtOnceTest(unittest.TestCase):
    def test_settings_at_once_give_what_one_after_another_gives(self):
        # Three settings; the second's seed 2 lost class 2, so that setting reports it.
        y = np.arange(90) % 3
        rows = [[float(c) + 0.01 * (k % 7)] for k, c in enumerate(y)]
        runs = {}
        settings = []
        for t, tag in enumerate(["", "-b", "-c"]):
            settings.append((tag, {"minIndSize": 1, "maxIndSize": 16 * (t + 1)}))
            for s in (1, 2):
                lost = tag == "-b" and s == 2
                runs["seed%d%s" % (s, tag)] = [(100 * t + 10 * s + a, a % 3)
                                               for a in range(2 if lost else 3 + t)]
        found = {}
        for jobs in (1, 3):
            told = []
            be = FakeBackend(runs)
            cands = strategy.candidates_of(
                be, settings, lambda tag: [(s, "seed%d%s" % (s, tag), "seed%d%s" % (s, tag))
                                           for s in (1, 2)],
                rows, list(y), True, jobs, report=told.append)
            found[jobs] = (told, [(c["kind"], c["name"], c["score"], c.get("biases"),
                                   c.get("weights"), be.models[c["model"]]) for c in cands])
        self.assertEqual(found[1], found[3])
        told, cands = found[1]
        self.assertEqual(told, ["seed 2-b: no agent for class 2 (2)"])
        self.assertEqual([(c[0], c[1].rsplit(", programs ", 1)[1]) for c in cands],
                         [(kind, size) for size in ("1-16", "1-32", "1-48")
                          for kind in ("highest bid", "readout")])


if __name__ == "__main__":
    unittest.main()
