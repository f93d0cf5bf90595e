"""scikit-learn's own checks of the estimator conventions."""

from sklearn.utils.estimator_checks import parametrize_with_checks

from bidgp import BidGPClassifier


@parametrize_with_checks([BidGPClassifier(n_epochs=5, random_state=0)])
def test_sklearn_conventions(estimator, check):
    check(estimator)
