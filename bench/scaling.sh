#!/usr/bin/env bash
# Scaling table on the Shuttle data: training CPU seconds per epoch (all classes together,
# from the TRAINTIME of the run) and peak memory, for several population sizes.
# Usage: scaling.sh [BINARY] [EPOCHS]
set -eu
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bidgp}")
epochs=${2:-10}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cp bench/shuttle/*.txt "$tmp/"
row() {
  sed -e "s/^long numAgents .*/long numAgents $1/" -e "s/^long numTests .*/long numTests $2/" \
      -e "s/^long numEpochs .*/long numEpochs $epochs/" bench/shuttle/params.txt >"$tmp/p.txt"
  ( cd "$tmp" && /usr/bin/time -f "%M" "$bin" p.txt >out.txt 2>mem.txt )
  t=$(grep RUSAGE "$tmp/out.txt" | sed -E 's/.*TRAINTIME = ([0-9.]+).*/\1/')
  k=$(grep -c "PROGR START" "$tmp/out.txt")
  printf "| %9s | %8s | %12.4f | %10s |\n" "$1" "$2" "$(awk -v t="$t" -v k="$k" -v e="$epochs" 'BEGIN { print t / (k * (e + 1)) }')" \
    "$(( $(tail -1 "$tmp/mem.txt") / 1024 ))"
}
echo "| numAgents | numTests | s per epoch | peak MiB |"
echo "|---:|---:|---:|---:|"
for a in 25 50 100 200 400; do row "$a" 100; done
for t in 25 50 200; do row 100 "$t"; done
