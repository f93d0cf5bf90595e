"""Feature placement: an instruction's source field has 6 bits, so a program reads only the
first 64 features of a pattern. A set with more features gets the 64 most relevant ones, ranked
on the training set alone by their mutual information with the class; the model records which
data column each program feature is (the solution file's input map)."""
import numpy as np

# The features a program can address.
MAX_INPUTS = 64


def place_features(X, y, limit=MAX_INPUTS):
    """The data columns that become the programs' features, most relevant first; None when the
    data have no more than `limit` features (they are used as they are)."""
    X = np.asarray(X, dtype=float)
    if X.shape[1] <= limit:
        return None
    from sklearn.feature_selection import mutual_info_classif
    # Columns of two values are categories (binary codes); the rest are estimated by
    # neighbours, with a fixed seed for its jitter so that a fit is repeatable.
    discrete = np.array([len(np.unique(X[:, j])) <= 2 for j in range(X.shape[1])])
    mi = mutual_info_classif(X, y, discrete_features=discrete, random_state=0)
    order = np.argsort(-mi, kind="stable")
    return [int(j) for j in order[:limit]]


def apply_inputs(X, columns):
    """The programs' features of data X under an input map (None: X itself)."""
    X = np.asarray(X, dtype=float)
    return X if columns is None else X[:, columns]
