"""The readout model and the input map through the binding, against bidgp-predict."""

import pathlib
import subprocess

import numpy as np
import pytest

from bidgp import _core
from conftest import tool


@pytest.fixture(scope="module")
def trained(examples, tmp_path_factory):
    """A short iris run's classifier file and its test patterns."""
    folder = examples / "iris"
    tmp = tmp_path_factory.mktemp("readout")
    params = (folder / "params.txt").read_text().replace("numEpochs 1000", "numEpochs 40")
    run = tmp / "params.txt"
    run.write_text(params + f"\nstring solutionFile {tmp / 'model.txt'}\n")
    subprocess.run([tool("BIDGP_BIN", "bidgp"), str(run)], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)
    data = np.loadtxt(folder / "test.txt", ndmin=2)
    return tmp, tmp / "model.txt", data[:, :-1], data[:, -1].astype(int)


def predict(solution, data, n, *options):
    out = subprocess.run([tool("BIDGP_PREDICT", "bidgp-predict"), str(solution), str(data),
                          str(n), *options], check=True, capture_output=True, text=True)
    return out.stdout.splitlines()


def with_extras(model, n_agents, n_classes, width=6, columns=(4, 0, 5, 2)):
    """The classifier with an input map from `width` columns and a seeded readout."""
    sol = _core.Solution.load(str(model))
    rng = np.random.default_rng(7)
    sol.set_readout(rng.normal(size=n_classes), rng.normal(size=(n_classes, n_agents)))
    sol.set_inputs(width, list(columns))
    return sol


def widened(X, width=6, columns=(4, 0, 5, 2)):
    """X's features in the mapped columns of a wider array, the other columns noise."""
    out = np.random.default_rng(3).normal(size=(len(X), width)) * 100
    out[:, list(columns)] = X
    return out


def test_bids_are_bidgp_predicts(trained):
    tmp, model, X, y = trained
    sol = _core.Solution.load(str(model))
    bids = sol.bids(X, threads=2)
    assert bids.shape == (len(X), len(sol.agents))
    assert bids.dtype == np.float64
    data = tmp / "test.txt"
    np.savetxt(data, np.column_stack([X, y]), fmt="%.17g")
    cli = np.array([[float(v) for v in line.split()] for line in
                    predict(model, data, len(X), "--bids")])
    assert np.array_equal(cli, bids)
    # Columns in the agents' order, as the accessors name them.
    assert list(sol.agent_ids) == [a[0] for a in sol.agents]
    assert list(sol.agent_actions) == [a[1] for a in sol.agents]
    # The highest-bid winner is the argmax of the bids (no near ties on this data).
    actions, values = sol.predict(X)
    assert np.array_equal(values, bids.max(axis=1))


def test_readout_and_input_map_round_trip_and_agree(trained):
    tmp, model, X, y = trained
    plain = _core.Solution.load(str(model))
    K, A = len(plain.categories), len(plain.agents)
    sol = with_extras(model, A, K)
    saved = tmp / "v3.txt"
    sol.save(str(saved))
    text = saved.read_text()
    assert text.startswith("bidgp-solution 3\n")
    back = _core.Solution.load(str(saved))
    back.save(str(tmp / "again.txt"))
    assert (tmp / "again.txt").read_bytes() == saved.read_bytes()
    bias, weights = back.readout()
    assert np.array_equal(bias, sol.readout()[0]) and np.array_equal(weights, sol.readout()[1])
    assert back.inputs()[0] == 6 and list(back.inputs()[1]) == [4, 0, 5, 2]
    assert back.data_width == 6 and back.num_features == 4

    W = widened(X)
    data = tmp / "wide.txt"
    np.savetxt(data, np.column_stack([W, y]), fmt="%.17g")
    # The map reads the same bids as the plain classifier on the narrow data.
    assert np.array_equal(back.bids(W), plain.bids(X))
    scores = back.scores(W)
    assert np.allclose(scores, bias + back.bids(W) @ weights.T, rtol=0, atol=1e-12)
    actions, values = back.predict(W)
    assert np.array_equal(actions, np.array(back.categories)[scores.argmax(axis=1)])
    assert np.array_equal(values, scores.max(axis=1))
    # bidgp-predict: the scores, the per-pattern lines and the bids of the same classifier.
    cli_scores = np.array([[float(v) for v in line.split()] for line in
                           predict(saved, data, len(W), "--scores")])
    assert np.array_equal(cli_scores, scores)
    cli_bids = np.array([[float(v) for v in line.split()] for line in
                         predict(saved, data, len(W), "--bids")])
    assert np.array_equal(cli_bids, back.bids(W))
    lines = predict(saved, data, len(W))
    assert [int(line.split()[1]) for line in lines[:len(W)]] == list(actions)
    assert [line.split()[2] for line in lines[:len(W)]] == [f"{v:.3f}" for v in values]
    hits = int(lines[len(W)].split()[6])
    assert hits == int((actions == y).sum())
    # The readout changes what the highest bid says.
    assert not np.array_equal(actions, plain.predict(X)[0])
    # Pruning goes by the highest bid and drops the readout, keeping the map.
    log = back.prune(W, y, "accuracy")
    assert back.readout() is None and "readout is dropped" in log
    assert back.inputs()[0] == 6


def test_bad_readouts_and_maps_are_refused(trained):
    _, model, X, _ = trained
    sol = _core.Solution.load(str(model))
    K, A = len(sol.categories), len(sol.agents)
    for bias, weights in [(np.zeros(K + 1), np.zeros((K + 1, A))),
                          (np.zeros(K), np.zeros((K, A + 1))),
                          (np.zeros(K), np.zeros((K - 1, A))),
                          (np.full(K, np.nan), np.zeros((K, A))),
                          (np.zeros(K), np.full((K, A), np.inf))]:
        with pytest.raises(ValueError):
            sol.set_readout(bias, weights)
    assert sol.readout() is None
    for width, columns in [(4, [0, 1, 2]), (4, [0, 1, 2, 4]), (5, [0, 1, 1, 2]),
                           (5, [-1, 0, 1, 2]), (5, [])]:
        with pytest.raises(ValueError):
            sol.set_inputs(width, columns)
    assert sol.inputs() is None
    with pytest.raises(ValueError):
        sol.scores(X)
    sol.set_inputs(5, [1, 2, 3, 4])
    with pytest.raises(ValueError):
        sol.predict(X)  # four columns where the map reads five
    sol.clear_inputs()
    assert sol.predict(X)[0].shape == (len(X),)


def test_predict_options(trained):
    tmp, model, X, y = trained
    data = tmp / "opts.txt"
    np.savetxt(data, np.column_stack([X, y]), fmt="%.17g")
    features = tmp / "opts.features.txt"
    np.savetxt(features, X, fmt="%.17g")
    assert predict(model, features, len(X), "--bids", "--no-labels") == predict(
        model, data, len(X), "--bids")
    run = [tool("BIDGP_PREDICT", "bidgp-predict"), str(model), str(data), str(len(X))]
    both = subprocess.run(run + ["--bids", "--scores"], capture_output=True, text=True)
    assert both.returncode == 2 and "do not go together" in both.stderr and not both.stdout
    none = subprocess.run(run + ["--scores"], capture_output=True, text=True)
    assert none.returncode == 1 and "has no readout" in none.stderr and not none.stdout


def sibling(name):
    """A tool beside bidgp-predict."""
    return str(pathlib.Path(tool("BIDGP_PREDICT", "bidgp-predict")).parent / name)


def test_merge_prune_and_show_read_version_3(trained):
    tmp, model, X, y = trained
    plain = _core.Solution.load(str(model))
    K, A = len(plain.categories), len(plain.agents)
    mapped = with_extras(model, A, K)
    mapped.save(str(tmp / "m1.txt"))
    mapped.clear_readout()
    mapped.save(str(tmp / "m2.txt"))
    other = with_extras(model, A, K, columns=(0, 4, 5, 2))
    other.save(str(tmp / "m3.txt"))
    merge = sibling("bidgp-merge")
    out = subprocess.run([merge, str(tmp / "m1.txt"), str(tmp / "m2.txt"), "-o",
                          str(tmp / "merged.txt")], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert "readout is dropped" in out.stderr
    merged = _core.Solution.load(str(tmp / "merged.txt"))
    assert merged.readout() is None and list(merged.inputs()[1]) == [4, 0, 5, 2]
    assert len(merged.agents) == 2 * A
    for first, second in ((tmp / "m1.txt", tmp / "m3.txt"), (tmp / "m1.txt", model)):
        out = subprocess.run([merge, str(first), str(second), "-o", str(tmp / "bad.txt")],
                             capture_output=True, text=True)
        assert out.returncode == 1 and not (tmp / "bad.txt").exists()
        assert out.stderr == (f"bidgp-merge: {first} and {second} read their data through "
                              "different input maps\n")
    # Pruning reads the wide data through the map, drops the readout and keeps the map.
    W = widened(X)
    data = tmp / "wide.txt"
    np.savetxt(data, np.column_stack([W, y]), fmt="%.17g")
    out = subprocess.run([sibling("bidgp-prune"), str(tmp / "m1.txt"), str(data), str(len(W)),
                          "-o", str(tmp / "pruned.txt")], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stderr == "bidgp-prune: note: the readout is dropped: its weights were fitted " \
                         "to the agents before\n"
    pruned = _core.Solution.load(str(tmp / "pruned.txt"))
    assert pruned.readout() is None and pruned.inputs()[0] == 6
    # The same prune as on the narrow data without a map.
    narrow = tmp / "narrow.txt"
    np.savetxt(narrow, np.column_stack([X, y]), fmt="%.17g")
    subprocess.run([sibling("bidgp-prune"), str(model), str(narrow), str(len(X)), "-o",
                    str(tmp / "narrow.pruned.txt")], check=True, capture_output=True)
    assert list(pruned.agent_ids) == list(
        _core.Solution.load(str(tmp / "narrow.pruned.txt")).agent_ids)
    show = subprocess.run([sibling("bidgp-show"), str(tmp / "m1.txt")], check=True,
                          capture_output=True, text=True).stdout
    assert show == _core.Solution.load(str(tmp / "m1.txt")).describe()
    assert "  x[0] = column 5\n" in show and "  bias " in show
