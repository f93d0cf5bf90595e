#!/usr/bin/env bash
# Thread-scaling table of a whole run: wall time, CPU time (user + system) and peak memory under
# /usr/bin/time -v at 1, 2, 4, 8 and all cores (BIDGP_THREADS), and whether each run's standard
# output equals the one-thread run's (the RUSAGE line aside).
# Usage: threads.sh [BINARY] [PARAMS]   (default: build/bidgp on bench/shuttle/params.txt;
# PARAMS is read in its own folder, so that its data file names resolve there)
set -eu
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bidgp}")
params=$(realpath "${2:-bench/shuttle/params.txt}")
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
echo "| threads | wall s | CPU s | peak MiB | output |"
echo "|---:|---:|---:|---:|---|"
for t in 1 2 4 8 "$(nproc)"; do
  ( cd "$(dirname "$params")" && BIDGP_THREADS=$t /usr/bin/time -v "$bin" "$params" \
      >"$tmp/out$t" 2>"$tmp/time$t" )
  wall=$(sed -nE 's/.*Elapsed \(wall clock\) time.*: (.*)/\1/p' "$tmp/time$t" |
         awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { print s }' "$tmp/time$t")
  mem=$(awk -F': ' '/Maximum resident/ { printf "%.1f", $2 / 1024 }' "$tmp/time$t")
  same=same
  cmp -s <(grep -v '^RUSAGE' "$tmp/out1") <(grep -v '^RUSAGE' "$tmp/out$t") || same=DIFFERS
  echo "| $t | $wall | $cpu | $mem | $same |"
done
