"""The estimator's X as the engine reads it (a dense matrix of finite doubles): arrays, pandas
data frames with columns of categories, gaps (NaN, None, the texts bidgp-fit takes for a
missing value) and sparse matrices. Categories and gaps are encoded as bidgp-fit's import
encodes a CSV file (bidgptools.tables: one indicator per value seen in training, a two-valued
column as one; a gap as the training median of a number, as a value of its own for a
category, with an indicator where the training X had gaps), learned from the training X
alone and kept with the fitted estimator."""

import json
import os
import math
import numbers
import warnings

import numpy as np

from bidgptools import data as bidgptools_data
from bidgptools import tables

try:  # scikit-learn 1.6 and later
    from sklearn.utils.validation import validate_data
    _FINITE_KEY = "ensure_all_finite"
except ImportError:  # earlier releases (Debian 12 has 1.2)
    _FINITE_KEY = "force_all_finite"

    def validate_data(estimator, *args, **kwargs):
        return estimator._validate_data(*args, **kwargs)

# A sparse X is made dense for the engine up to this many cells (400 MB of doubles); a larger
# one is refused rather than filling the memory.
MAX_DENSE_CELLS = 50_000_000
# A saved classifier keeps its encoding beside it (the encoding format of bidgptools.tables).
ENCODING_SUFFIX = ".encoding"


def _is_frame(X):
    return hasattr(X, "columns") and hasattr(X, "dtypes") and hasattr(X, "iloc")


def _dense(X):
    """X itself, or a sparse X as a dense array (refused above MAX_DENSE_CELLS cells)."""
    if not hasattr(X, "toarray") or not hasattr(X, "nnz"):
        return X
    cells = int(X.shape[0]) * int(X.shape[1])
    if cells > MAX_DENSE_CELLS:
        raise ValueError(f"a sparse X of {X.shape[0]} x {X.shape[1]} = {cells} cells: the "
                         f"engine reads dense rows, and this estimator makes a sparse X dense "
                         f"only up to {MAX_DENSE_CELLS} cells; pass fewer columns (e.g. "
                         f"OneHotEncoder(max_categories=...)) or fewer rows")
    return X.toarray()


def check_categorical(categorical):
    if categorical is None or (isinstance(categorical, str) and categorical == "auto"):
        return
    if isinstance(categorical, (str, bytes)) or not hasattr(categorical, "__iter__") or not all(
            isinstance(c, str) or (isinstance(c, numbers.Integral) and not isinstance(c, bool))
            for c in categorical):
        raise ValueError(f"categorical must be 'auto', None or a list of column names or "
                         f"positions, got {categorical!r}")


def _gone(v):
    """Whether a cell of an object column is a missing value."""
    if v is None:
        return True
    if isinstance(v, str):
        return bidgptools_data.is_missing(v)
    if isinstance(v, (float, np.floating)):
        return math.isnan(v)
    try:
        import pandas as pd  # noqa: PLC0415 (only frames bring pd.NA and NaT)
        return v is pd.NA or v is pd.NaT
    except ImportError:
        return False


def _number(v):
    """A cell of an object column as a number (NaN for a gap), or None for a text that is not
    one."""
    if _gone(v):
        return math.nan
    if isinstance(v, (bool, np.bool_)):
        return float(v)
    if isinstance(v, (numbers.Real, np.number)):
        return float(v)
    if isinstance(v, str):
        return bidgptools_data._number(v.strip())
    return None


def _text(v):
    """A cell of a category column as its value (None for a gap)."""
    if _gone(v):
        return None
    return v.strip() if isinstance(v, str) else str(v)


def _category_kind(dtype):
    return str(dtype) in ("category", "string") or getattr(dtype, "kind", "O") in "OSU"


def _chosen(X, categorical, names):
    """The positions of the columns named as categories (categorical as a list)."""
    width = X.shape[1]
    out = set()
    for c in categorical:
        if isinstance(c, str):
            if names is None or c not in names:
                raise ValueError(f"categorical names column {c!r}, which X does not have")
            out.add(names.index(c))
        else:
            if not -width <= c < width:
                raise ValueError(f"categorical column {c} is outside X's {width} columns")
            out.add(c % width)
    return out


def _columns(X, categorical, names):
    """(number columns, category columns) as positions: "auto" takes a frame's columns of
    object, string or category dtype whose values are not all numbers."""
    frame = _is_frame(X)
    if isinstance(categorical, str):
        if not frame:
            return None, set()
        cats = set()
        objects = set()
        for j, dtype in enumerate(X.dtypes):
            if str(dtype) == "category":
                cats.add(j)
            elif _category_kind(dtype):
                objects.add(j)
                if any(_number(v) is None for v in X.iloc[:, j]):
                    cats.add(j)
        return objects - cats, cats
    objects = {j for j, dtype in enumerate(X.dtypes) if _category_kind(dtype)} if frame else None
    if categorical is None:
        return objects, set()
    cats = _chosen(X, categorical, names)
    return objects if objects is None else objects - cats, cats


def _values(X, j, kind, name):
    """Column j of an object matrix as numbers (NaN for a gap) or as category values."""
    col = X[:, j]
    if kind == "category":
        return [_text(v) for v in col]
    out = np.empty(len(col))
    for i, v in enumerate(col):
        x = _number(v)
        if x is None or math.isinf(x):
            raise ValueError(f"X column {name!r}, row {i}: {v!r} is not a finite number (give "
                             f"categorical=[{name!r}] to read the column as categories)")
        out[i] = x
    return out


def _names(estimator, width):
    names = getattr(estimator, "feature_names_in_", None)
    return [str(n) for n in names] if names is not None else [str(j + 1) for j in range(width)]


def _validated(estimator, X, y, reset, categorical, cats=None):
    """(X validated, its category columns, whether X is plain numbers) for the categorical
    option (or the category columns `cats` of a fitted encoding): a plain X as doubles (NaN
    allowed), another as objects."""
    X = _dense(X)
    frame_names = [str(c) for c in X.columns] if _is_frame(X) else None
    objects, found = _columns(X, categorical, frame_names)
    cats = found if cats is None else cats
    plain = not cats and not (objects or set()) - cats
    kwargs = {"dtype": np.float64 if plain else None, _FINITE_KEY: "allow-nan" if plain else False}
    if y is None:
        return validate_data(estimator, X, reset=reset, **kwargs), None, cats, plain
    X, y = validate_data(estimator, X, y, reset=reset, **kwargs)
    return X, y, cats, plain


def _learn(X, cats, plain, names):
    cols = []
    for j in range(X.shape[1]):
        if j in cats:
            vals = _values(X, j, "category", names[j])
            present = sorted({v for v in vals if v is not None})
            if len(present) > tables.MAX_VALUES:
                raise ValueError(f"X column {names[j]!r} holds {len(present)} different values: "
                                 f"too many to read as categories (at most {tables.MAX_VALUES})")
            cols.append({"name": names[j], "kind": "category", "values": present,
                         "gaps": any(v is None for v in vals)})
        else:
            x = X[:, j] if plain else _values(X, j, "number", names[j])
            gone = np.isnan(x)
            median = float(np.median(x[~gone])) if (~gone).any() else 0.0
            cols.append({"name": names[j], "kind": "number", "median": median,
                         "gaps": bool(gone.any())})
    return {"format": tables.FORMAT, "columns": cols}


def _apply(encoding, X, cats, plain, names, warn):
    """The engine's matrix of X under the encoding; values not seen in training and gaps
    where the training X had none go to warn(text)."""
    parts = []
    unseen, imputed = {}, {}
    for j, col in enumerate(encoding["columns"]):
        if col["kind"] == "number":
            x = X[:, j] if plain else _values(X, j, "number", names[j])
            gone = np.isnan(x)
            if gone.any():
                if not col["gaps"]:
                    imputed[col["name"]] = int(gone.sum())
                x = np.where(gone, col["median"], x)
            parts.append(x[:, None])
            if col["gaps"]:
                parts.append(gone.astype(np.float64)[:, None])
        else:
            vals = _values(X, j, "category", names[j])
            slots = tables._slots(col)
            where = {v: i for i, v in enumerate(slots)}
            known = set(col["values"])
            block = np.zeros((len(vals), len(slots)))
            for i, v in enumerate(vals):
                k = where.get(v)
                if k is not None:
                    block[i, k] = 1.0
                elif v is None:
                    if not col["gaps"]:
                        imputed[col["name"]] = imputed.get(col["name"], 0) + 1
                elif v not in known:
                    unseen.setdefault(col["name"], []).append(v)
            parts.append(block)
    for name, n in imputed.items():
        warn(f"X column {name!r}: {n} missing value{'' if n == 1 else 's'} where the training X "
             f"had none: read as the training median or as no value")
    for name, vals in unseen.items():
        shown = ", ".join(map(repr, sorted(set(vals))[:3])) + (", ..." if len(set(vals)) > 3
                                                               else "")
        warn(f"X column {name!r}: {len(vals)} value{'' if len(vals) == 1 else 's'} the training "
             f"X did not have ({shown}): read as none of its values")
    if not parts:
        return np.empty((X.shape[0], 0))
    return np.ascontiguousarray(np.hstack(parts), dtype=np.float64)


def _warn_suspicious(estimator, X, y, encoding, plain):
    """Warns of the columns of X that look like an id, hold one value, or alone give every
    training row its class (a likely leak), as bidgp-fit does; nothing is left out."""
    _, codes = np.unique(y, return_inverse=True)
    named = getattr(estimator, "feature_names_in_", None) is not None
    for j, col in enumerate(encoding["columns"]):
        if col["kind"] == "number":
            numbers = X[:, j] if plain else _values(X, j, "number", col["name"])
            found = tables.suspicion(col["name"] if named else None, numbers, None, codes)
        else:
            found = tables.suspicion(col["name"] if named else None, None,
                                     _values(X, j, "category", col["name"]), codes)
        if found:
            where = f"X column {col['name']!r}" if named else f"X column {j}"
            warnings.warn(tables.suspicion_text(where, found[0], found[1], "leave it out of X"),
                          UserWarning, stacklevel=4)


def fit_input(estimator, X, y, categorical):
    """(the engine's X, y, the encoding learned from X) for fit; the columns that look
    suspicious are warned of."""
    check_categorical(categorical)
    X, y, cats, plain = _validated(estimator, X, y, True, categorical)
    names = _names(estimator, X.shape[1])
    encoding = _learn(X, cats, plain, names)
    _warn_suspicious(estimator, X, y, encoding, plain)
    if plain and tables.trivial(encoding):
        return X, y, encoding
    return _apply(encoding, X, cats, plain, names, lambda text: None), y, encoding


def predict_input(estimator, X, encoding, categorical):
    """The engine's X for a fitted estimator with an encoding."""
    cats = {j for j, c in enumerate(encoding["columns"]) if c["kind"] == "category"}
    X, _, cats, plain = _validated(estimator, X, None, False, categorical, cats)
    names = _names(estimator, X.shape[1])
    if plain and tables.trivial(encoding) and not np.isnan(X).any():
        return X
    return _apply(encoding, X, cats, plain, names,
                  lambda text: warnings.warn(text, UserWarning, stacklevel=4))


def saved_encoding(estimator):
    """The encoding a saved classifier keeps beside it: None for numbers as they are."""
    encoding = getattr(estimator, "_encoding", None)
    return None if encoding is None or tables.trivial(encoding) else encoding


def load_encoding(estimator, path):
    """Gives a loaded classifier the encoding saved beside it, if any."""
    if not os.path.exists(path):
        return
    encoding = read_encoding(path)
    width = len(tables.feature_names(encoding))
    if width != estimator.n_features_in_:
        raise ValueError(f"{path}: an encoding of {width} features for a classifier of "
                         f"{estimator.n_features_in_}")
    estimator._encoding = encoding
    estimator.n_features_in_ = len(encoding["columns"])


def encoding_text(encoding):
    return json.dumps(encoding, indent=1) + "\n"


def read_encoding(path):
    with open(path, encoding="utf-8") as f:
        try:
            encoding = json.load(f)
        except ValueError:
            raise ValueError(f"{path}: not an encoding (not JSON)")
    try:
        tables.check_encoding(encoding, path)
    except Exception as err:  # the tools' UserError, as the library's ValueError
        raise ValueError(str(err))
    return encoding
