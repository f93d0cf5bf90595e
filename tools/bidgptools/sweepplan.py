"""Planning a sweep: the parameter file's entries, the grid and the seeds, and the runs with their
effective parameter files in RESULTS/params/ and the key of their inputs (a hash of the effective
parameter file and the data files, so an edited parameter or data file reruns)."""
import collections
import hashlib
import itertools
import os
import re

from . import cli, fileout
from .data import check_params


def read_params(path):
    """The entries of a parameter file as [type, key, value] triples, in file order."""
    try:
        with open(path, encoding="utf-8") as f:
            words = f.read().split()
    except UnicodeDecodeError:
        raise cli.UserError("%s is not a parameter file (not text)" % path)
    return [words[i:i + 3] for i in range(0, len(words) - 2, 3)]


def _type_of(value):
    if re.fullmatch(r"-?\d+", value):
        return "long"
    try:
        float(value)
        return "double"
    except ValueError:
        return "string"


def with_values(entries, values):
    """The entries with `values` (key -> text) set: every entry of a key gets the value (bidgp
    reads the first of a type; no stale one stays behind), a new key is added first with a
    guessed type."""
    out = [list(e) for e in entries]
    for key, value in values.items():
        hit = False
        for e in out:
            if e[1] == key:
                e[2] = value
                hit = True
        if not hit:
            out.insert(0, [_type_of(value), key, value])
    return out


def configurations(grid):
    """Every combination of the grid's values, as ordered (key, value) lists."""
    keys = [k for k, _ in grid]
    return [list(zip(keys, combo)) for combo in itertools.product(*[v for _, v in grid])]


def config_name(config):
    if not config:
        return "base"
    return ",".join("%s=%s" % kv for kv in config)


def _safe(name):
    return re.sub(r"[^A-Za-z0-9=.,_-]", "_", name)


def _unique(values):
    return list(dict.fromkeys(values))


def parse_seeds(seeds):
    """Seeds as the texts bidgp reads them, duplicates dropped (7 and 07 are one seed)."""
    out = []
    for s in seeds:
        if not re.fullmatch(r"[-+]?\d+", s):
            raise cli.UserError("a seed must be an integer: %r" % s)
        why = cli.seed_problem(int(s))
        if why:
            raise cli.UserError("seed %s: %s" % (s, why))
        out.append(str(int(s)))
    return _unique(out)


def parse_grid(options, entries):
    """--grid KEY=V1,V2 texts as (key, values) pairs, checked against the parameter file: the
    key must be one of its keys (not seed, which --seeds sets, nor solutionFile, which the
    sweep sets), every value must read as the key's type; duplicate values are dropped."""
    types = {}
    for t, k, _ in entries:
        types.setdefault(k, t)
    grid = []
    for option in options:
        if "=" not in option:
            raise cli.UserError("--grid takes KEY=V1,V2,...: %r" % option)
        key, text = option.split("=", 1)
        if key == "seed":
            raise cli.UserError("seed is not a grid key: give the seeds with --seeds")
        if key == "solutionFile":
            raise cli.UserError("solutionFile is not a grid key: the sweep names every "
                                "run's classifier (see --keep-solutions)")
        if key not in types:
            near = [k for k in types if k.lower() == key.lower() or k.lower().startswith(
                key.lower()) or key.lower().startswith(k.lower())]
            raise cli.UserError("--grid %s: no such key in the parameter file%s" % (
                key, (" (did you mean %s?)" % near[0]) if near else ""))
        if any(k == key for k, _ in grid):
            raise cli.UserError("--grid %s given twice: list all its values in one --grid" % key)
        values = _unique(text.split(","))
        for v in values:
            if v == "" or re.search(r"\s", v):
                raise cli.UserError("--grid %s: empty value or value with a blank: %r" % (key, v))
            if types[key] == "long" and not re.fullmatch(r"[-+]?\d+", v):
                raise cli.UserError("--grid %s: %s takes integers, not %r" % (key, key, v))
            if types[key] == "double":
                try:
                    float(v)
                except ValueError:
                    raise cli.UserError("--grid %s: %s takes numbers, not %r" % (key, key, v))
        grid.append((key, values))
    return grid


Run = collections.namedtuple("Run", "config seed pfile outfile solution key cwd data")
Run.__doc__ = """One run of a sweep: configuration name, seed, effective parameter file, output
file, the classifier file it writes (absolute, or None), the key of its inputs, the folder it
starts in and the data files it reads (absolute)."""


def _digest(text, files):
    h = hashlib.sha256(text.encode("utf-8"))
    for path in files:
        h.update(b"\0" + path.encode("utf-8", "surrogateescape") + b"\0")
        try:
            with open(path, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    h.update(block)
        except OSError:
            h.update(b"-missing-")
    return h.hexdigest()


def value_of(entries, key):
    for t, k, v in entries:
        if k == key and t == "string":
            return v
    return None


def plan(paramfile, seeds, grid, results, keep_solutions=False, check=True):
    """The runs of a sweep (a list of Run), with their effective parameter files written to
    RESULTS/params/. Seeds are integers (as texts), grid a list of (key, values). A
    `solutionFile` of the parameter file, or --keep-solutions, makes every run write its
    classifier to RESULTS/runs/NAME.solution instead (named relative to the parameter file's
    folder, so the runs print the same on every host). With `check`, the effective parameter
    file of every configuration goes through bidgp-check --params first."""
    entries = read_params(paramfile)
    cwd = os.path.dirname(os.path.realpath(paramfile))
    wants_solution = keep_solutions or any(e[1] == "solutionFile" for e in entries)
    params_dir = os.path.join(results, "params")
    runs_dir = os.path.join(results, "runs")
    for d in (params_dir, runs_dir):
        try:
            os.makedirs(d, exist_ok=True)
        except OSError as err:
            raise cli.UserError("cannot make the results folder %s: %s" % (d, err.strerror))
    runs_real = os.path.realpath(runs_dir)
    stems = {}
    runs = []
    for config in configurations(grid):
        name = config_name(config)
        for seed in seeds:
            values = dict(config)
            values["seed"] = str(seed)
            stem = "%s_seed%s" % (_safe(name), seed)
            if stem in stems:
                raise cli.UserError("configurations %s and %s would share the files %s" % (
                    stems[stem], name, stem))
            stems[stem] = name
            solution = None
            if wants_solution:
                solution = os.path.join(runs_real, stem + ".solution")
                rel = os.path.relpath(solution, cwd)
                if re.search(r"\s", rel):
                    raise cli.UserError(
                        "the classifier files would be named %s: a parameter file cannot hold "
                        "a name with a blank; choose a --results folder without one" % rel)
                values["solutionFile"] = rel
            effective = with_values(entries, values)
            text = "".join(" ".join(e) + "\n" for e in effective)
            data = []
            for key in ("trainDataFile", "testDataFile"):
                v = value_of(effective, key)
                if v is not None:
                    data.append(os.path.normpath(os.path.join(cwd, v)))
            pfile = os.path.join(params_dir, stem + ".txt")
            fileout.write_text(pfile, text)
            if check and seed == seeds[0]:  # a configuration's seeds differ in the seed alone
                check_params(pfile, cwd=cwd)
            runs.append(Run(name, seed, pfile, os.path.join(runs_dir, stem + ".out"), solution,
                            _digest(text, _unique(data)), cwd, _unique(data)))
    return runs
