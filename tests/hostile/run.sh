#!/usr/bin/env bash
# Hostile inputs through the real binary, each with a time bound. Every case must either run
# to the end (status 0), or end with exactly the expected fatal line (function and message)
# and the abort, or, for runs that are merely long, still be running when the bound expires.
# Usage: run.sh PATH/TO/bidgp
set -u
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
base="$here/../e2e/cases/epochs_zero"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
pass=0 fail=0
BIG=9223372036854775807

# A fresh case folder holding the base parameters and data, with KEY VALUE overrides.
setup() {
  rm -rf "$tmp/c"; mkdir "$tmp/c"; cp "$base/train.dat" "$base/test.dat" "$tmp/c/"
  cp "$base/params.txt" "$tmp/c/params.txt"
  while [ $# -ge 2 ]; do
    sed -i -E "s|^(long\|double\|string) $1 .*|\1 $1 $2|" "$tmp/c/params.txt"; shift 2
  done
}

# expect NAME EXPECTATION [SECONDS]: EXPECTATION is "ok", "long", or "function F: message".
expect() {
  local name=$1 want=$2 limit=${3:-60}
  ( ( cd "$tmp/c" && ulimit -c 0 && exec timeout "$limit" "$bin" params.txt ) \
      >"$tmp/out" 2>"$tmp/err"; echo $? >"$tmp/st" ) 2>/dev/null
  local st; st=$(cat "$tmp/st")
  local got; got=$(sed -E 's/^error in file .* function (.*) line -?[0-9]+: (.*)\.\.\. exiting$/function \1: \2/' "$tmp/err")
  local why=""
  case "$want" in
    ok) [ "$st" = 0 ] && [ ! -s "$tmp/err" ] || why="status $st, stderr '$(head -c 200 "$tmp/err")'" ;;
    long) [ "$st" = 124 ] && [ ! -s "$tmp/err" ] || why="status $st, expected to be still running" ;;
    *) { [ "$st" = 134 ] && [ "$got" = "$want" ] && [ "$(wc -l <"$tmp/err")" = 1 ]; } ||
         why="status $st, stderr '$(head -c 200 "$tmp/err")', expected '$want'" ;;
  esac
  if [ -z "$why" ]; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "$name: $why"; fi
}

args="function Args: cannot open argument file"
nolong="function getLong: cannot get long argument"
badpat="function DataSet: bad pattern"
badcls="function DataSet: bad pattern class"
oom="function operator new: cannot allocate memory"

# The parameter file.
setup; : >"$tmp/c/params.txt";                                   expect empty_params "$nolong"
setup; head -c 3000 /dev/urandom >"$tmp/c/params.txt";          expect garbage_params "$args"
setup; printf '\xef\xbb\xbf' | cat - "$base/params.txt" >"$tmp/c/params.txt"; expect bom_params "$args"
setup; sed -i 's/$/\r/' "$tmp/c/params.txt" "$tmp/c/train.dat" "$tmp/c/test.dat"; expect crlf_everywhere ok
setup; printf '%s 1\n' "$(head -c 50000 /dev/zero | tr '\0' l)" >>"$tmp/c/params.txt"; expect long_type_word "$args"
setup; printf 'long %s 1\n' "$(head -c 50000 /dev/zero | tr '\0' k)" >>"$tmp/c/params.txt"; expect long_key ok
setup; printf 'long unused %s\n' "$(head -c 50000 /dev/zero | tr '\0' 7)" >>"$tmp/c/params.txt"; expect long_value_overflow ok
setup; grep -v ' seed ' "$base/params.txt" >"$tmp/c/params.txt"; echo "long seed 99999999999999999999" >>"$tmp/c/params.txt"
                                                                 expect seed_overflow "$nolong"
setup; grep -v pBidAdd "$base/params.txt" >"$tmp/c/params.txt"; echo "double pBidAdd 1e999" >>"$tmp/c/params.txt"
                                                                 expect double_overflow "function getDouble: cannot get double argument"
setup; rm "$tmp/c/params.txt"; mkdir "$tmp/c/params.txt";       expect params_directory "$args"
setup; rm "$tmp/c/params.txt";                                   expect params_missing "$args"

# The pattern files.
setup; : >"$tmp/c/train.dat";                                    expect empty_patterns "$badpat"
setup; head -c 3000 /dev/urandom | tr -d '0-9' >"$tmp/c/train.dat"; expect garbage_patterns "$badpat"
setup; printf '\xef\xbb\xbf' | cat - "$base/train.dat" >"$tmp/c/train.dat"; expect bom_patterns "$badpat"
setup; printf '%s 1 1 0\n' "$(head -c 50000 /dev/zero | tr '\0' 9)" | cat - "$base/train.dat" >"$tmp/c/train.dat"
                                                                 expect long_feature "$badpat"
setup; printf '1 1 1 %s\n' "$(head -c 50000 /dev/zero | tr '\0' 9)" | cat - "$base/train.dat" >"$tmp/c/train.dat"
                                                                 expect long_category "$badcls"
setup; printf '1e999 1 1 0\n' | cat - "$base/train.dat" >"$tmp/c/train.dat"; expect double_overflow_feature "$badpat"
setup; printf 'nan 1 1 0\n' | cat - "$base/train.dat" >"$tmp/c/train.dat"; expect nan_feature "$badpat"
setup; printf '1 inf 1 0\n' | cat - "$base/train.dat" >"$tmp/c/train.dat"; expect inf_feature "$badpat"
setup; printf '1 1 1 99999999999\n' | cat - "$base/train.dat" >"$tmp/c/train.dat"; expect category_overflow "$badcls"
setup; rm "$tmp/c/test.dat"; mkdir "$tmp/c/test.dat";           expect data_directory "function DataSet: cannot open dataset"
setup; rm "$tmp/c/train.dat";                                    expect data_missing "function DataSet: cannot open dataset"
setup; awk '{print $1, $2, $3, $1, $4}' "$base/test.dat" >"$tmp/c/test.dat"; expect test_extra_feature ok

# The optional solution file: refused before the training when it cannot or must not be written.
nosol="function checkSolutionPath: cannot write solution file"
# (Devices are in tests/output, which never hands a build the real /dev/null as root.)
for t in ".|not a regular file" \
         "train.dat|same file as an input" "params.txt|same file as an input" \
         "nodir/model.txt|no such folder" "train.dat/model.txt|no such folder" \
         "$(head -c 250 /dev/zero | tr '\0' m)|name too long"; do
  setup; echo "string solutionFile ${t%%|*}" >>"$tmp/c/params.txt"
  expect "solutionFile_${t%%|*}" "$nosol: ${t#*|}"
done
setup; printf 'string solutionFile\n' >>"$tmp/c/params.txt"; expect solutionFile_empty "$nosol: empty name"

# Every count parameter: negative, zero, huge.
for key in trainNumPatterns testNumPatterns; do
  setup $key -1;   expect "${key}_negative" "function DataSet: bad number of patterns"
  setup $key $BIG; expect "${key}_huge" "$badpat"
done
setup trainNumPatterns 0; expect trainNumPatterns_zero "function update: no active agents"
setup testNumPatterns 0;  expect testNumPatterns_zero "function getCategoryIndex: bad category"
for v in -1 0 $BIG 4294967299; do
  setup numFeatures $v; expect "numFeatures_$v" "function DataSet: bad number of features"
done
setup numTests -1;   expect numTests_negative "function initPoints: cannot generate that many points initially"
setup numTests 0;    expect numTests_zero "function initPoints: need more points initially to get one of each class"
setup numTests $BIG; expect numTests_huge "function initPoints: cannot generate that many points initially"
setup numAgents -1;  expect numAgents_negative "function auction: not enough agents to auction"
setup numAgents 0;   expect numAgents_zero "function auction: not enough agents to auction"
setup numAgents $BIG; expect numAgents_huge "function initPop: cannot generate that many agents"
setup numEpochs -7;  expect numEpochs_negative ok
setup numEpochs 0;   expect numEpochs_zero ok
setup numEpochs $BIG; expect numEpochs_huge long 3
setup outputMod -3;  expect outputMod_negative ok
setup outputMod 0;   expect outputMod_zero "function train: outputMod must not be zero"
setup outputMod $BIG; expect outputMod_huge ok
setup minIndSize -4; expect minIndSize_negative ok
setup minIndSize 0;  expect minIndSize_zero ok
setup minIndSize $BIG; expect minIndSize_huge "$oom"
setup maxIndSize -4; expect maxIndSize_negative ok
setup maxIndSize 0;  expect maxIndSize_zero ok
setup maxIndSize $BIG; expect maxIndSize_huge "$oom"
setup minIndSize 9 maxIndSize 2; expect sizes_reversed ok

# Probabilities outside [0, 1].
setup pBidDelete -1 pBidAdd 2 pBidMutate 7.5 pBidSwap -0.5; expect probabilities_outside ok
setup pBidDelete 1e300 pBidAdd -1e300 pBidMutate 1 pBidSwap 1;  expect probabilities_extreme ok

echo "hostile inputs: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
