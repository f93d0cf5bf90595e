"""What the tools read of a solution file: its training categories and its agents' actions."""


def solution_actions(path):
    with open(path) as f:
        words = f.read().split()
    cats_at = words.index("categories")
    ncat = int(words[cats_at + 1])
    cats = [int(w) for w in words[cats_at + 2:cats_at + 2 + ncat]]
    at = cats_at + 2 + ncat
    n = int(words[at + 1])
    i, acts = at + 2, []
    for _ in range(n):
        acts.append(int(words[i + 1]))
        i += 4 + int(words[i + 3])
    return cats, acts


def missing_classes(path):
    cats, acts = solution_actions(path)
    return [c for c in cats if c not in set(acts)]
