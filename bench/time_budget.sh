#!/usr/bin/env bash
# The time budget's table (docs/fit-rule.md): one fit per data set and budget with one seed,
# one run at a time and one thread per run, and for every run its epochs, its TRAINTIME line
# and that over the budget. The fits go to a temporary folder that is removed at the end.
#   bench/time_budget.sh [DATA_DIR [SETS [BUDGETS]]]
# DATA_DIR holds SET/train.txt pattern files (default ../shared/data); SETS and BUDGETS are
# lists in quotes. JOBS fits run at once (default 4; fewer is quieter, more is quicker).
set -eu
cd "$(dirname "$0")/.."
data=${1:-../shared/data}
sets=${2:-"iris zoo vowel digits mushroom shuttle"}
budgets=${3:-"2 10 30 60"}
jobs=${JOBS:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fit_one() {  # SET BUDGET
  local train=$data/$1/train.txt out=$work/$1-$2
  local n=$(($(head -1 "$train" | wc -w) - 1))
  BIDGP_THREADS=1 tools/bidgp-fit "$train" --num-features "$n" -o "$out" --seeds 1 -j 1 \
    --time-budget "$2" --no-readout --quiet >/dev/null
}
export -f fit_one
export data work
for s in $sets; do for b in $budgets; do echo "$s $b"; done; done |
  parallel -j "$jobs" --colsep ' ' --halt now,fail=1 fit_one {1} {2}

echo "set programs budget epochs TRAINTIME ratio"
for s in $sets; do
  for b in $budgets; do
    for log in "$work/$s-$b"/runs/seed*.log; do
      case $log in *.prune.log) continue ;; esac
      params=${log%.log}.params
      awk -v s="$s" -v b="$b" '
        FILENAME == ARGV[1] && $2 == "numEpochs" { e = $3 }
        FILENAME == ARGV[1] && $2 == "minIndSize" { lo = $3 }
        FILENAME == ARGV[1] && $2 == "maxIndSize" { m = $3 }
        FILENAME == ARGV[2] && /TRAINTIME/ { t = $NF }
        END { printf "%s %d-%d %g %d %.1f %.2f\n", s, lo, m, b, e, t, t / b }' "$params" "$log"
    done
  done
done
