#!/usr/bin/env python3
"""Reads `perf script` output from stdin and prints where the time goes, by phase of a run.

Each sample is charged to the innermost frame of its stack that names a phase (or to "other"),
and counted as bid evaluation when any frame is the interpreter, so the table shows both where
the time goes and how much of it is spent evaluating bid programs.
"""
import re
import sys

BID = re.compile(r"Agent::(bid|run)\b|\b(bidTable|runBlock|agentRow)\b")
PHASES = [
    ("auctions", re.compile(r"\b(auction|setOutcome|auctionAll)\b")),
    ("collections", re.compile(r"\b(collectOutcomes|collectDistincts|normalizeOutcomes)\b")),
    ("point selection", re.compile(r"\bselectPoints\b")),
    ("agent selection", re.compile(r"\bselectPop\b")),
    ("reduction", re.compile(r"\breduce\b")),
    ("generation", re.compile(r"\b(genPop|genPoints|initPoints|initPop)\b")),
    ("statistics", re.compile(r"Stats::")),
    ("epoch report", re.compile(r"\bepochReport\b")),
    ("loading", re.compile(r"DataSet::DataSet|Args::Args")),
]


def classify(frames):
    bid = any(BID.search(f) for f in frames)
    for f in frames:  # innermost first
        for name, pat in PHASES:
            if pat.search(f):
                return name, bid
    return "other", bid


def main():
    counts = {}
    bids = {}
    frames = []
    total = 0
    for line in sys.stdin:
        line = line.rstrip("\n")
        if not line.strip():
            if frames:
                key, bid = classify(frames)
                counts[key] = counts.get(key, 0) + 1
                bids[key] = bids.get(key, 0) + bid
                total += 1
            frames = []
            continue
        if line.startswith((" ", "\t")):
            parts = line.split(None, 1)
            if len(parts) == 2:
                frames.append(parts[1])
    if frames:
        key, bid = classify(frames)
        counts[key] = counts.get(key, 0) + 1
        bids[key] = bids.get(key, 0) + bid
        total += 1
    if not total:
        print("no samples")
        return
    print("%-16s %8s %16s" % ("phase", "share", "of it in bids"))
    for key, n in sorted(counts.items(), key=lambda kv: -kv[1]):
        print("%-16s %7.1f%% %15.1f%%" % (key, 100.0 * n / total, 100.0 * bids[key] / total))
    print("%-16s %7.1f%% %15.1f%%" % ("all", 100.0, 100.0 * sum(bids.values()) / total))


if __name__ == "__main__":
    main()
