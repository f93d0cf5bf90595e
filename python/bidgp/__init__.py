"""bidgp in Python: a scikit-learn classifier on the trainer's own engine.

    from bidgp import BidGPClassifier
    clf = BidGPClassifier(random_state=1).fit(X, y)
    print(clf.score(X_test, y_test))
    print(clf.describe())
"""

from ._core import __version__  # the version the command-line tools name

__all__ = ["BidGPClassifier", "__version__"]


def __getattr__(name):
    # The estimator (and scikit-learn with it) is loaded when first asked for, so that the
    # command-line tools, which use only the engine module, start quickly.
    if name == "BidGPClassifier":
        from .classifier import BidGPClassifier
        return BidGPClassifier
    raise AttributeError("module %r has no attribute %r" % (__name__, name))
