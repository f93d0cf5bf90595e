"""The sweep both cluster tests run (iris with few epochs, over seeds and a small grid) and how
they compare its results with a sweep on this machine."""
import os
import re
import shutil

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SWEEP = os.path.join(ROOT, "tools", "bidgp-sweep")


def short_iris(folder, name):
    """Copies iris into folder/name with 60 epochs; returns the parameter file's path."""
    data = os.path.join(folder, name)
    os.makedirs(data)
    for f in ("train.txt", "test.txt"):
        shutil.copy(os.path.join(ROOT, "examples", "iris", f), data)
    with open(os.path.join(ROOT, "examples", "iris", "params.txt")) as f:
        params = f.read().replace("long numEpochs 1000", "long numEpochs 60")
    pfile = os.path.join(data, "params.txt")
    with open(pfile, "w") as f:
        f.write(params)
    return pfile


def sweep_command(pfile, results, binary):
    return [SWEEP, pfile, "--seeds", "1", "2", "3", "--grid", "numAgents=10,20",
            "--keep-solutions", "--results", results, "--bin", binary]


def masked_out(path):
    """A run's output with its CPU-time line masked."""
    with open(path) as f:
        return re.sub(r"(?m)^RUSAGE .*$", "RUSAGE", f.read())


def masked_table(text):
    """The sweep's standard output with the training CPU column masked."""
    lines = []
    for line in text.splitlines():
        cells = line.split("|")
        if len(cells) == 9 and not cells[1].startswith(" configuration") and \
                not cells[1].startswith("---"):
            cells[6] = " CPU "
        lines.append("|".join(cells))
    return "\n".join(lines)


def assert_same_runs(local, other):
    """The two results folders hold the same run files, equal but for the CPU times; returns
    their names."""
    mine = sorted(os.listdir(os.path.join(local, "runs")))
    theirs = sorted(os.listdir(os.path.join(other, "runs")))
    assert mine == theirs, (mine, theirs)
    for name in mine:
        a = os.path.join(local, "runs", name)
        b = os.path.join(other, "runs", name)
        if name.endswith(".out"):
            assert masked_out(a) == masked_out(b), name
        else:
            with open(a, "rb") as fa, open(b, "rb") as fb:
                assert fa.read() == fb.read(), name
    return mine
