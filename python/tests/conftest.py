"""Where the tests find the command-line tools and the examples (CTest sets these)."""

import os
import pathlib

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def tool(env, name):
    path = os.environ.get(env, str(ROOT / "build" / name))
    if not os.access(path, os.X_OK):
        pytest.skip(f"{name} is not built ({path}); set {env}")
    return path


@pytest.fixture(scope="session")
def examples():
    return pathlib.Path(os.environ.get("BIDGP_EXAMPLES", str(ROOT / "examples")))


def load_patterns(path):
    data = np.loadtxt(path, ndmin=2)
    return data[:, :-1], data[:, -1].astype(int)


@pytest.fixture(scope="session")
def iris(examples):
    """The iris example's training and test set, labels 0, 1, 2."""
    return load_patterns(examples / "iris" / "train.txt") + load_patterns(
        examples / "iris" / "test.txt"
    )
