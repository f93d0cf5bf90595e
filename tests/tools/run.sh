#!/usr/bin/env bash
# End-to-end checks of the saved classifier and its tools, on a copy of the iris example:
# a run with "solutionFile" writes a file that bidgp-predict, bidgp-prune and bidgp-show read;
# bidgp-predict on the run's test file prints the run's last three lines byte for byte; bad
# solution files end with the fatal line. Usage: run.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
pass=0 fail=0
check() {  # NAME CONDITION...
  local name=$1; shift
  if "$@"; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAILED: $name"; fi
}
fatal_is() {  # EXPECTED "function F: message", then the command
  local want=$1; shift
  ( ( ulimit -c 0; exec "$@" ) >"$tmp/o" 2>"$tmp/e"; echo $? >"$tmp/s" ) 2>/dev/null
  local got
  got=$(sed -E 's/^error in file .* function (.*) line -?[0-9]+: (.*)\.\.\. exiting$/function \1: \2/' "$tmp/e")
  [ "$(cat "$tmp/s")" = 134 ] && [ "$got" = "$want" ] && [ ! -s "$tmp/o" ]
}

cp "$here/../../examples/iris/train.txt" "$here/../../examples/iris/test.txt" "$tmp/"
sed 's/^long numEpochs .*/long numEpochs 60/' "$here/../../examples/iris/params.txt" >"$tmp/plain.txt"
cp "$tmp/plain.txt" "$tmp/params.txt"
echo "string solutionFile model.txt" >>"$tmp/params.txt"
cd "$tmp"
"$build/bidgp" plain.txt >plain.out
"$build/bidgp" params.txt >run.out
mask() { sed -E '/^RUSAGE/ s/-?[0-9]+(\.[0-9]+)?/#/g; /^string solutionFile/d' "$1"; }
check "the key changes nothing else" cmp -s <(mask plain.out) <(mask run.out)
check "the file names its format" [ "$(head -1 model.txt)" = "bidgp-solution 1" ]
check "no temporary file is left" [ -z "$(ls | grep '\.tmp')" ]

"$build/bidgp-predict" model.txt test.txt 51 >pred.out
check "predict repeats the test report" cmp -s <(tail -3 run.out) <(tail -3 pred.out)
check "one line per pattern" [ "$(grep -c -E '^[0-9]+ -?[0-9]+ [0-9]\.[0-9]{3}$' pred.out)" = 51 ]
"$build/bidgp-predict" model.txt train.txt 99 >predtrain.out
check "predict repeats the training report" cmp -s <(tail -6 run.out | head -3) <(tail -3 predtrain.out)
awk '{print $1, $2, $3, $4}' test.txt >features.txt
"$build/bidgp-predict" model.txt features.txt 51 --no-labels >nolab.out
check "unlabelled patterns give the same winners" cmp -s nolab.out <(head -51 pred.out)

"$build/bidgp-prune" model.txt train.txt 99 -o pruned.txt --objective balanced >prune.out
check "prune reports before and after" [ "$(grep -c -E '^(before|after): hit fraction' prune.out)" = 2 ]
"$build/bidgp-predict" pruned.txt test.txt 51 >pruned.out
check "the pruned file predicts" [ "$(tail -3 pruned.out | cut -c1-5 | tr '\n' ' ')" = "STATS PARTS BIDSM " ]

"$build/bidgp-merge" model.txt model.txt -o twice.txt >merge.out
n=$(sed -n 's/^agents //p' model.txt)
check "a classifier merged with itself has its agents twice" [ "$(sed -n 's/^agents //p' twice.txt)" = $((2 * n)) ]
check "merge says it renumbered" grep -q "ids shifted" merge.out
check "the merged file has unique ids" [ "$(tail -n +6 twice.txt | cut -d' ' -f1 | sort | uniq -d | wc -l)" = 0 ]
"$build/bidgp-predict" twice.txt test.txt 51 >twice.out
check "the merged file predicts" [ "$(tail -3 twice.out | cut -c1-5 | tr '\n' ' ')" = "STATS PARTS BIDSM " ]
"$build/bidgp-prune" twice.txt train.txt 99 -o twicepruned.txt --start pruned.txt >twiceprune.out
check "prune with a start compares both searches" grep -q -E "^backward: .* kept (forward|backward)$" twiceprune.out
sed -e 's/^numFeatures 4/numFeatures 5/' -e '6,$s/^\([0-9]*\) \([0-9]*\) \([0-9]*\) \([0-9]*\)/\1 \2 \3 \4/' model.txt >f5.txt
check "merge refuses other feature counts" fatal_is "function mergeSolutions: feature counts differ" "$build/bidgp-merge" model.txt f5.txt -o x.txt
check "merge usage" fatal_is "function main: usage: bidgp-merge SOLUTIONFILE... -o MERGEDFILE" "$build/bidgp-merge" model.txt

"$build/bidgp-show" model.txt >show.out
check "show lists every agent" [ "$(grep -c '^agent ' show.out)" = "$(sed -n 's/^agents //p' model.txt)" ]
check "show writes register notation" grep -q -E '^ +(- )?[0-9]+  r[0-7] = ' show.out

# Bad solution files and data that do not fit.
bad="function readSolution: bad solution file"
check "missing file" fatal_is "function readSolution: cannot open solution file" "$build/bidgp-show" nofile.txt
check "a directory" fatal_is "function readSolution: cannot open solution file" "$build/bidgp-show" .
printf 'hello 1\n' >x.txt;   check "not a solution" fatal_is "function readSolution: not a solution file" "$build/bidgp-show" x.txt
sed '1s/ 1$/ 99/' model.txt >v.txt; check "unknown version" fatal_is "function readSolution: unknown solution file version" "$build/bidgp-show" v.txt
head -c 200 model.txt >t.txt; check "truncated" fatal_is "$bad" "$build/bidgp-show" t.txt
sed '6s/^\([0-9]*\) [0-9]*/\1 7/' model.txt >a.txt; check "unknown action" fatal_is "$bad" "$build/bidgp-show" a.txt
sed '6s/$/ 9999/' model.txt >i.txt; check "instruction out of range" fatal_is "$bad" "$build/bidgp-show" i.txt
{ cat model.txt; echo 1; } >e.txt; check "trailing data" fatal_is "$bad" "$build/bidgp-show" e.txt
check "data too short" fatal_is "function DataSet: bad pattern" "$build/bidgp-predict" model.txt test.txt 52
check "bad count" fatal_is "function main: bad number of patterns" "$build/bidgp-predict" model.txt test.txt 5x
check "usage" fatal_is "function main: usage: bidgp-predict SOLUTIONFILE DATAFILE NUMPATTERNS [--no-labels]" "$build/bidgp-predict" model.txt
sed 's|^string solutionFile .*|string solutionFile nodir/model.txt|' params.txt >w.txt
( ( ulimit -c 0; exec "$build/bidgp" w.txt ) >w.out 2>w.err; true ) 2>/dev/null
check "an unwritable solution file is fatal" grep -q "function writeSolution line [0-9]*: cannot write solution file" w.err
check "after the whole report" [ "$(tail -1 w.out | cut -c1-5)" = "BIDSM" ]

# The same invariant on the other small bundled examples, scaled and not.
for ex in wine breastcancer wine/scaled breastcancer/scaled; do
  d="$tmp/ex_${ex//\//_}"; mkdir -p "$d"
  cp "$here/../../examples/$ex/train.txt" "$here/../../examples/$ex/test.txt" "$d/"
  sed 's/^long numEpochs .*/long numEpochs 40/' "$here/../../examples/$ex/params.txt" >"$d/params.txt"
  echo "string solutionFile model.txt" >>"$d/params.txt"
  n=$(sed -n 's/^long testNumPatterns //p' "$d/params.txt")
  ( cd "$d" && "$build/bidgp" params.txt >run.out && "$build/bidgp-predict" model.txt test.txt "$n" >pred.out )
  check "predict repeats the test report on $ex" cmp -s <(tail -3 "$d/run.out") <(tail -3 "$d/pred.out")
done

echo "tools: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
