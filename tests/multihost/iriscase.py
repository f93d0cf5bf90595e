"""The sweep both cluster tests run: iris with few epochs, over seeds and a small grid."""
import os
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
