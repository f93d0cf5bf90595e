#!/usr/bin/env bash
# The fast evaluation against the plain one, and every thread count against one thread, by
# whole standard output (the numbers of the RUSAGE line masked):
#  1. every end-to-end case at 1, 2 and 3 threads, with every parallel loop on the pool;
#  2. Shuttle slices big enough for every block and word boundary (140 agents in an epoch,
#     300 points, 2286 and 658 patterns) at several seeds, and the examples shortened: the
#     plain path (every bid from the interpreter, one agent and one pattern at a time, one
#     thread) against the fast one at 1, 2 and 3 threads.
# Usage: run.sh PATH/TO/bidgp
set -u
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../..
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
mask() { sed -E '/^RUSAGE/ s/-?[0-9]+(\.[0-9]+)?/#/g' "$1"; }
pass=0 fail=0
result() {  # NAME OK
  if [ "$2" = 0 ]; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAILED: $1"; fi
}

for t in 1 2 3; do
  BIDGP_THREADS=$t BIDGP_MIN_PARALLEL_WORK=0 "$root/tests/e2e/run.sh" "$bin" >"$tmp/e2e.log"
  ok=$?; [ $ok = 0 ] || cat "$tmp/e2e.log"
  result "end-to-end cases at $t threads" $ok
done

# NAME DIR PARAMS: the plain run, then the fast one at each thread count, in DIR.
compare() {
  local name=$1 dir=$2 params=$3
  ( cd "$dir" && BIDGP_REFERENCE=1 "$bin" "$params" >"$tmp/$name.plain" 2>&1 )
  for t in 1 2 3; do
    ( cd "$dir" && BIDGP_THREADS=$t BIDGP_MIN_PARALLEL_WORK=0 "$bin" "$params" \
        >"$tmp/$name.$t" 2>&1 )
    cmp -s <(mask "$tmp/$name.plain") <(mask "$tmp/$name.$t")
    local ok=$?
    [ $ok = 0 ] || diff <(mask "$tmp/$name.plain") <(mask "$tmp/$name.$t") | head -5
    result "$name: $t threads equal the plain run" $ok
  done
}

# Every class, the large ones capped, in file order.
awk '++n[$10] <= 700' "$root/bench/shuttle/train.txt" >"$tmp/train.txt"
awk '++n[$10] <= 200' "$root/bench/shuttle/test.txt" >"$tmp/test.txt"
for seed in 1 2 3; do
  cat >"$tmp/shuttle$seed.txt" <<PARAMS
long seed $seed
string trainDataFile train.txt
long trainNumPatterns 2286
string testDataFile test.txt
long testNumPatterns 658
long numFeatures 9
long numTests 150
long numAgents 70
long numEpochs 2
long outputMod 2
long minIndSize 1
long maxIndSize 48
double pBidDelete 0.5
double pBidAdd 0.5
double pBidMutate 0.5
double pBidSwap 0.5
PARAMS
  compare "shuttle-slice-seed$seed" "$tmp" "$tmp/shuttle$seed.txt"
done

for ex in iris wine breastcancer iris/scaled wine/scaled breastcancer/scaled; do
  name=${ex//\//-}
  sed 's/^long numEpochs .*/long numEpochs 40/' "$root/examples/$ex/params.txt" >"$tmp/$name.txt"
  compare "$name" "$root/examples/$ex" "$tmp/$name.txt"
done

echo "engine: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
