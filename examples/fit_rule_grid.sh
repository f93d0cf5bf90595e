#!/bin/bash
# The measurements behind bidgp-fit's parameter rule (docs/fit-rule.md): on data sets of
# /work/shared/data (or DATA), the rule and three variations of it, each fitted 3 times (base
# seeds 101, 201, 301; 5 seeds each), three fits at once. Compare by the training hit fraction;
# the test figures are only reported. Usage: examples/fit_rule_grid.sh RESULTS_DIR [DATA]
set -u
out=$(mkdir -p "$1" && cd "$1" && pwd)
data=${2:-/work/shared/data}
fit=$(cd "$(dirname "$0")/.." && pwd)/tools/bidgp-fit
job() {  # SET CONFIG BASE
  local set=$1 cfg=$2 base=$3 extra=() nf
  nf=$(awk 'NR == 1 {print NF - 1}' "$data/$set/train.txt")
  case $cfg in prog32) extra=(--set maxIndSize=32) ;; agents40) extra=(--set numAgents=40) ;;
    points20) extra=(--set numTests=20) ;; esac
  [ -f "$out/$set-$cfg-$base/summary.json" ] && return 0
  "$fit" "$data/$set/train.txt" --test "$data/$set/test.txt" --num-features "$nf" \
    -o "$out/$set-$cfg-$base" --base-seed "$base" --quiet -j 4 "${extra[@]}" \
    >"$out/$set-$cfg-$base.out" 2>&1
}
export -f job; export data out fit
for set in iris wine breastcancer sonar vowel zoo breastcancer_original soybean; do
  for cfg in rule prog32 agents40 points20; do
    for base in 101 201 301; do echo "$set $cfg $base"; done
  done
done | parallel -j 3 --colsep ' ' job {1} {2} {3}
