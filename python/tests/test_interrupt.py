"""Ctrl-C during fit stops the training before its next epoch, not when the fit ends, and
leaves the estimator unfitted; the next fit is unharmed."""

import os
import subprocess
import sys

import pytest

SCRIPT = r"""
import os, signal, sys, threading, time
import numpy as np
from sklearn.exceptions import NotFittedError
from sklearn.utils.validation import check_is_fitted
from bidgp import BidGPClassifier

# As at a terminal: a shell's background job starts with Ctrl-C ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
data = np.loadtxt(sys.argv[1])
X, y = data[:, :-1], data[:, -1].astype(int)
params = eval(sys.argv[2])
clf = BidGPClassifier(n_epochs=10**6, random_state=1, **params)
sent = []
def interrupt():
    time.sleep(1.0)
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=interrupt, daemon=True).start()
try:
    clf.fit(X, y)
    print("not interrupted")
except KeyboardInterrupt:
    print("interrupted %.2f" % (time.monotonic() - sent[0]))
try:
    check_is_fitted(clf)
    print("fitted")
except NotFittedError:
    print("unfitted")
print("score %.2f" % BidGPClassifier(n_epochs=20, random_state=1, mode="run").fit(X, y).score(X, y))
"""

CASES = [
    # (name, estimator parameters): one run in the calling thread, several in threads
    ("one run", {"mode": "run"}),
    ("runs in threads", {"mode": "fit", "n_seeds": 3, "n_jobs": 3}),
]


@pytest.mark.parametrize("name,params", CASES, ids=[c[0] for c in CASES])
def test_ctrl_c_stops_fit_between_epochs(examples, name, params):
    r = subprocess.run([sys.executable, "-c", SCRIPT, str(examples / "iris" / "train.txt"),
                        repr(params)], capture_output=True, text=True, timeout=120,
                       env=dict(os.environ))
    lines = r.stdout.splitlines()
    assert r.returncode == 0, r.stderr
    assert lines[0].startswith("interrupted "), r.stdout
    # Seen at the next epoch (milliseconds), not when a million epochs have run.
    assert float(lines[0].split()[1]) < 5.0, r.stdout
    assert lines[1:] == ["unfitted", lines[2]] and lines[2].startswith("score "), r.stdout
