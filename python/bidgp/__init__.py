"""bidgp in Python: a scikit-learn classifier on the trainer's own engine.

    from bidgp import BidGPClassifier
    clf = BidGPClassifier(random_state=1).fit(X, y)
    print(clf.score(X_test, y_test))
    print(clf.describe())
"""

from ._core import __version__  # the version the command-line tools name
from .classifier import BidGPClassifier

__all__ = ["BidGPClassifier", "__version__"]
