"""Bid programs read from their 13-bit instructions: which instructions reach register 0, which
features they read, and the register notation of bidgp-show (the same text, byte for byte, which
tools/tests/test_programs.py holds against the binary).

An instruction: mode bit 0 (0 the source is a register, 1 a feature), operation bits 1-3,
destination register bits 4-6, source bits 7-12 (a register modulo 8, a feature modulo the
program's feature count).
"""

# (text, unary): how bidgp-show writes each operation (D the destination, S the source), and
# whether it ignores the destination's old value.
OPS = (("D = D + S", False), ("D = D - S", False), ("D = D * S", False), ("D = D / S", False),
       ("D = fmod(D, S)", False), ("D = cos(S)", True), ("D = exp(S)", True),
       ("D = log|S|", True))


def decode(bits):
    """(mode, operation, destination, source) of an instruction."""
    return bits & 1, (bits >> 1) & 7, (bits >> 4) & 7, (bits >> 7) & 63


def effective(program):
    """For each instruction, whether its result can reach register 0 (a backward pass over
    the registers that still matter)."""
    keep = [False] * len(program)
    live = 1
    for k in range(len(program) - 1, -1, -1):
        mode, op, dst, src = decode(program[k])
        if not (live >> dst) & 1:
            continue
        keep[k] = True
        if OPS[op][1]:
            live &= ~(1 << dst)
        if mode == 0:
            live |= 1 << (src % 8)
    return keep


def features_read(program, dim):
    """The program features (from 0) that its effective instructions read, ascending."""
    out = set()
    for bits, kept in zip(program, effective(program)):
        mode, _, _, src = decode(bits)
        if kept and mode == 1:
            out.add(src % dim)
    return sorted(out)


def instruction_parts(bits, dim):
    """The instruction's text as pieces: strings, and an int k where it reads program
    feature k (so that a caller can write the feature's name in its own way)."""
    mode, op, dst, src = decode(bits)
    out = []
    for ch in OPS[op][0]:
        if ch == "D":
            out.append("r%d" % dst)
        elif ch == "S":
            out.append("r%d" % (src % 8) if mode == 0 else src % dim)
        elif out and isinstance(out[-1], str):
            out[-1] += ch
        else:
            out.append(ch)
    return out


def _plain_word(name):
    return (bool(name) and not ("0" <= name[0] <= "9") and
            all(c.isascii() and (c.isalnum() or c in "_.") for c in name))


def feature_text(k, names=None):
    """Program feature k as bidgp-show writes it: x[k] without names; with `names` (a dict
    with "features", column from 1 -> name, and "columns", the input map's data column of each
    program feature) by its name, bracketed unless a plain word, or as x and its column."""
    if names is None:
        return "x[%d]" % k
    columns = names.get("columns") or []
    column = columns[k] + 1 if k < len(columns) else k + 1
    name = (names.get("features") or {}).get(column)
    if name is None:
        return "x%d" % column
    return name if _plain_word(name) else "[" + name + "]"


def instruction_text(bits, dim, names=None):
    return "".join(p if isinstance(p, str) else feature_text(p, names)
                   for p in instruction_parts(bits, dim))


def agent_text(agent, dim, names=None):
    """bidgp-show's lines of one agent (a solution.Agent)."""
    keep = effective(agent.program)
    feats = features_read(agent.program, dim)
    head = "agent %d action %d" % (agent.id, agent.action)
    classes = (names or {}).get("classes") or {}
    if names is not None and agent.action in classes:
        head += " (%s)" % classes[agent.action]
    head += " size %d effective %d features %d" % (len(agent.program), sum(keep), len(feats))
    if feats:
        head += " (%s)" % " ".join(feature_text(k, names) for k in feats)
    lines = [head]
    for k, (bits, kept) in enumerate(zip(agent.program, keep)):
        lines.append("%s%3d  %s" % ("    " if kept else "  - ", k,
                                    instruction_text(bits, dim, names)))
    return "\n".join(lines) + "\n"


def _pad_left(text, width):
    # The binary pads by bytes.
    return " " * max(0, width - len(text.encode("utf-8"))) + text


def solution_text(sol, names=None):
    """The whole classifier (solution.plain's view) as bidgp-show writes it; `names` as for
    feature_text, with "classes" (category -> name)."""
    out = ["solution: %d agents, %d features, trained for epochs 0 to %d\n" % (
        len(sol.agents), sol.num_features, sol.num_epochs)]
    if sol.inputs is not None:
        width, cols = sol.inputs
        out.append("input map: the data have %d features; the programs read these columns "
                   "(numbered from 1):\n" % width)
        out += ["  x[%d] = column %d\n" % (j, c + 1) for j, c in enumerate(cols)]
    if sol.readout is not None:
        biases, weights = sol.readout
        classes = (names or {}).get("classes") or {}
        out.append("readout: the class of the highest score wins, score = bias + sum over the "
                   "agents of weight * bid\n")
        heads = ["bias"] + ["agent %d action %d" % (a.id, a.action) for a in sol.agents]
        width = max(len(h) for h in heads)

        def head(h):
            return "  " + h + " " * max(0, width - len(h))

        out.append(head("class") + "".join(
            _pad_left(classes[c] if names is not None and c in classes else str(c), 12)
            for c in sol.categories) + "\n")
        out.append(head("bias") + "".join("%12.6g" % b for b in biases) + "\n")
        for i, h in enumerate(heads[1:]):
            out.append(head(h) + "".join("%12.6g" % w[i] for w in weights) + "\n")
    out.append("(instructions marked - never reach register 0)\n")
    if names is not None and sol.inputs is not None:
        names = dict(names, columns=list(sol.inputs[1]))
    for a in sol.agents:
        out.append("\n" + agent_text(a, sol.num_features, names))
    return "".join(out)
