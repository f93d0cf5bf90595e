"""Feature scaling of pattern files with ranges learned from a training file."""


class PatternFileError(Exception):
    pass


def read_patterns(path, num_features):
    """The patterns of a pattern file: (features, label token) pairs."""
    with open(path) as f:
        tokens = f.read().split()
    width = num_features + 1
    if len(tokens) % width:
        raise PatternFileError("%s: %d tokens do not make patterns of %d features and a label"
                               % (path, len(tokens), num_features))
    patterns = []
    for i in range(0, len(tokens), width):
        try:
            feats = [float(t) for t in tokens[i:i + num_features]]
            int(tokens[i + num_features])
        except ValueError:
            raise PatternFileError("%s: pattern %d does not read" % (path, i // width))
        patterns.append((feats, tokens[i + num_features]))
    return patterns


def learn(patterns, num_features):
    lo = [min(p[0][k] for p in patterns) for k in range(num_features)]
    hi = [max(p[0][k] for p in patterns) for k in range(num_features)]
    return lo, hi


def write_ranges(path, lo, hi, low, high):
    with open(path, "w") as f:
        f.write("bidgp-scale 1\n")
        f.write("target %r %r\n" % (low, high))
        f.write("features %d\n" % len(lo))
        for a, b in zip(lo, hi):
            f.write("%r %r\n" % (a, b))


def read_ranges(path):
    with open(path) as f:
        words = f.read().split()
    try:
        if words[:2] != ["bidgp-scale", "1"] or words[2] != "target" or words[5] != "features":
            raise ValueError
        low, high = float(words[3]), float(words[4])
        n = int(words[6])
        vals = [float(w) for w in words[7:]]
        if len(vals) != 2 * n:
            raise ValueError
    except (ValueError, IndexError):
        raise PatternFileError("%s is not a ranges file" % path)
    return vals[0::2], vals[1::2], low, high


def apply(patterns, lo, hi, low, high):
    """Scales every feature by the map that takes [lo, hi] to [low, high]; a constant feature
    goes to `low`. Returns the scaled patterns and how many values fell outside [lo, hi]."""
    outside = 0
    scaled = []
    for feats, label in patterns:
        row = []
        for x, a, b in zip(feats, lo, hi):
            if x < a or x > b:
                outside += 1
            row.append(low if b == a else low + (x - a) * (high - low) / (b - a))
        scaled.append((row, label))
    return scaled, outside


def write_patterns(path, patterns):
    with open(path, "w") as f:
        for feats, label in patterns:
            f.write(" ".join("%.10g" % x for x in feats) + " " + label + "\n")
