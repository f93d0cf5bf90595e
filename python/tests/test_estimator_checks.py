"""scikit-learn's own checks of the estimator conventions."""

from sklearn.utils.estimator_checks import parametrize_with_checks

from bidgp import BidGPClassifier


# Ten epochs: the fewest at which the pruned classifier of check_classifiers_train's blobs
# clears its accuracy bar (five reach exactly 0.83, the bar itself).
@parametrize_with_checks([BidGPClassifier(mode="run", n_epochs=10, random_state=0)])
def test_sklearn_conventions(estimator, check):
    check(estimator)
