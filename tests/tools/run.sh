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
check "the file names its format" [ "$(head -1 model.txt)" = "bidgp-solution 2" ]
check "no temporary file is left" [ -z "$(ls -A | grep '\.tmp')" ]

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
# A valid file of 5 features: format 1 has no checksum to mend.
sed -e '1s/ 2$/ 1/' -e '/^end /d' -e 's/^numFeatures 4/numFeatures 5/' model.txt >f5.txt
check "merge refuses other feature counts" fatal_is "function mergeSolutions: feature counts differ" "$build/bidgp-merge" model.txt f5.txt -o x.txt
"$build/bidgp-merge" model.txt >mergeusage.out 2>&1; st=$?
check "merge usage is exit status 2" [ "$st" = 2 ]
check "merge usage line" grep -qxF "usage: bidgp-merge SOLUTIONFILE... -o MERGEDFILE" mergeusage.out
check "merge refuses an output that is an input" fatal_is "function checkSolutionPath: cannot write solution file: same file as an input" "$build/bidgp-merge" model.txt -o model.txt

"$build/bidgp-show" model.txt >show.out
check "show lists every agent" [ "$(grep -c '^agent ' show.out)" = "$(sed -n 's/^agents //p' model.txt)" ]
check "show writes register notation" grep -q -E '^ +(- )?[0-9]+  r[0-7] = ' show.out

# Version 2 ends with "end AGENTS CRC32" over every byte before that line.
check "the end line counts the agents" [ "$(tail -1 model.txt | cut -d' ' -f1,2)" = "end $(sed -n 's/^agents //p' model.txt)" ]
crc_of() { python3 -c 'import sys, zlib; print("%08x" % zlib.crc32(sys.stdin.buffer.read()))'; }
check "the end line's checksum" [ "$(tail -1 model.txt | cut -d' ' -f3)" = "$(head -n -1 model.txt | crc_of)" ]
# A file edited on purpose gets a fresh end line; the body checks then see the edit.
reseal() {
  head -n -1 "$1" >"$1.body"
  { cat "$1.body"; echo "end $(sed -n 's/^agents //p' "$1.body") $(crc_of <"$1.body")"; } >"$1"
}
# Version 1 (no end line) is still read, and predicts the same.
sed '1s/ 2$/ 1/' model.txt | head -n -1 >v1.txt
"$build/bidgp-predict" v1.txt test.txt 51 >v1pred.out
check "a version 1 file is still read" cmp -s v1pred.out pred.out

# The first agent twice (the agent count raised to match).
repeat_agent() {
  { sed -n 1,4p model.txt; echo "agents 2"; sed -n 6p model.txt; sed -n 6p model.txt; echo end; } >r.txt
  reseal r.txt; cat r.txt
}
# Bad solution files: each made from model.txt by a command, with its fatal message.
while IFS='|' read -r name make want; do
  [ -z "$name" ] && continue
  eval "$make" >case.txt
  check "$name" fatal_is "function readSolution: $want" "$build/bidgp-show" case.txt
done <<'CASES'
not a solution|printf 'hello 1\n'|not a solution file
unknown version|sed '1s/ 2$/ 99/' model.txt|unknown solution file version
empty|printf ''|not a solution file
cut inside the last number|head -c -3 model.txt|solution file cut short
cut before the end line|head -n -1 model.txt|solution file cut short
cut in the middle|head -c 200 model.txt|solution file cut short
end line without its line end|head -c -1 model.txt|solution file cut short
a digit changed|sed -E '6s/^([0-9]+ [0-9]+ [0-9]+ [0-9]+ )([0-9])/\19\2/' model.txt|solution file damaged
a line dropped|sed 6d model.txt|solution file damaged
a repeated agent id|repeat_agent|repeated agent id
an unknown action|sed -E '6s/^([0-9]+) [0-9]+/\1 7/' model.txt >a.txt; reseal a.txt; cat a.txt|bad solution file
an instruction out of range|sed '6s/$/ 9999/' model.txt >i.txt; reseal i.txt; cat i.txt|bad solution file
the end line miscounting|sed -E '$s/^end [0-9]+/end 99/' model.txt|bad solution file
trailing data after the end line|{ cat model.txt; echo 1; }|solution file cut short
version 1 cut short|head -c 200 v1.txt|bad solution file
version 1 with trailing data|{ cat v1.txt; echo 1; }|bad solution file
CASES
# Every cut of the last 60 bytes, and every 97th byte before, is refused.
cuts_refused() {
  local size n; size=$(wc -c <model.txt)
  for n in $(seq 1 60) $(seq 61 97 "$size"); do
    head -c -"$n" model.txt >cut.txt
    ( ( ulimit -c 0; exec "$build/bidgp-show" cut.txt ) >/dev/null 2>&1; echo $? >cut.st ) 2>/dev/null
    [ "$(cat cut.st)" = 134 ] || { echo "cut of $n bytes: status $(cat cut.st)"; return 1; }
  done
}
check "every cut is refused" cuts_refused
check "missing file" fatal_is "function readSolution: cannot open solution file" "$build/bidgp-show" nofile.txt
check "a directory" fatal_is "function readSolution: cannot open solution file" "$build/bidgp-show" .
check "a device that never ends" fatal_is "function readSolution: not a solution file" "$build/bidgp-show" /dev/zero

# Tool-level faults: the message says what was found (status 1); usage errors print the
# usage line (status 2). Each: NAME|STATUS|FIRST LINE OF STDERR|COMMAND.
awk '{print $1, $2, $3}' test.txt >three.txt
printf 'bidgp-classes 1\n0\tsetosa\n1\tversicolor\n2\tvirginica\n' >classes.txt
printf 'bidgp-classes 1\n0\tsetosa\n1\tversicolor\n' >classes2.txt
sed 's/^numFeatures 4$/numFeatures 3/' model.txt >m3.txt; reseal m3.txt
while IFS='|' read -r name status want cmd; do
  [ -z "$name" ] && continue
  ( eval "$cmd" ) >o.txt 2>e.txt; st=$?
  check "$name: status $st" [ "$st" = "$status" ]
  check "$name: message '$(head -1 e.txt)'" [ "$(head -1 e.txt)" = "$want" ]
  [ "$status" = 2 ] && check "$name: usage line" grep -q '^usage: ' e.txt
  check "$name: nothing on standard output" [ ! -s o.txt ]
done <<'CASES'
labelled data with --no-labels|1|bidgp-predict: test.txt: line 1 has 5 values; expected 4 features and no label|"$build/bidgp-predict" model.txt test.txt 51 --no-labels
a 3-feature classifier on 4-feature data|1|bidgp-predict: test.txt: line 1 has 5 values; the classifier expects 3 features and a label|"$build/bidgp-predict" m3.txt test.txt 51
too few features|1|bidgp-predict: three.txt: line 1 has 3 values; the classifier expects 4 features and a label|"$build/bidgp-predict" model.txt three.txt 51
too few patterns|1|bidgp-predict: test.txt: the file holds 51 patterns; 52 requested|"$build/bidgp-predict" model.txt test.txt 52
too few patterns through a pipe|1|bidgp-predict: /dev/stdin: the file holds 51 patterns; 52 requested|"$build/bidgp-predict" model.txt /dev/stdin 52 <test.txt
a huge count through a pipe (it costs only what arrives)|1|bidgp-predict: /dev/stdin: the file holds 51 patterns; 9223372036854775807 requested|"$build/bidgp-predict" model.txt /dev/stdin 9223372036854775807 <test.txt
prune on data that does not fit|1|bidgp-prune: three.txt: line 1 has 3 values; the classifier expects 4 features and a label|"$build/bidgp-prune" model.txt three.txt 51 -o p.txt
a classes file missing a class|1|bidgp-predict: classes2.txt names no class 2 of the classifier|"$build/bidgp-predict" model.txt test.txt 51 --classes classes2.txt
not a classes file|1|bidgp-predict: test.txt is not a classes file (its first line is not "bidgp-classes 1")|"$build/bidgp-predict" model.txt test.txt 51 --classes test.txt
predict without its arguments|2|bidgp-predict: expected SOLUTIONFILE DATAFILE NUMPATTERNS|"$build/bidgp-predict" model.txt
predict with a bad count|2|bidgp-predict: NUMPATTERNS must be a whole number, 0 or more|"$build/bidgp-predict" model.txt test.txt 5x
predict with an unknown option|2|bidgp-predict: unknown option --labels|"$build/bidgp-predict" model.txt test.txt 51 --labels
predict --classes without its file|2|bidgp-predict: --classes needs a value|"$build/bidgp-predict" model.txt test.txt 51 --classes
prune without -o|2|bidgp-prune: -o PRUNEDFILE is required|"$build/bidgp-prune" model.txt train.txt 99
prune with an unknown objective|2|bidgp-prune: unknown objective fast|"$build/bidgp-prune" model.txt train.txt 99 -o p.txt --objective fast
prune with too many arguments|2|bidgp-prune: expected SOLUTIONFILE TRAINFILE NUMPATTERNS|"$build/bidgp-prune" model.txt train.txt 99 5 -o p.txt
show without arguments|2|bidgp-show: expected SOLUTIONFILE|"$build/bidgp-show"
show with an unknown option|2|bidgp-show: unknown option -x|"$build/bidgp-show" -x model.txt
CASES
check "the usage line of predict" grep -qxF "usage: bidgp-predict SOLUTIONFILE DATAFILE NUMPATTERNS [--no-labels] [--classes CLASSESFILE]" <("$build/bidgp-predict" 2>&1)
check "the usage line of prune" grep -qxF "usage: bidgp-prune SOLUTIONFILE TRAINFILE NUMPATTERNS -o PRUNEDFILE [--objective accuracy|balanced] [--start STARTFILE]" <("$build/bidgp-prune" 2>&1)

# Options in any order; class names instead of labels; pipes read like files.
"$build/bidgp-prune" --objective balanced model.txt -o pruned2.txt train.txt 99 >prune2.out
check "options in any order" cmp -s pruned.txt pruned2.txt
check "the same log in any order" cmp -s prune.out prune2.out
"$build/bidgp-predict" --classes classes.txt model.txt test.txt 51 >names.out
check "class names replace the labels" cmp -s names.out <(awk 'NR<=51{$2=($2==0?"setosa":$2==1?"versicolor":"virginica")}1' pred.out)
"$build/bidgp-predict" model.txt <(cat test.txt) 51 >pipe.out
check "a pipe predicts as its file" cmp -s <(sed 's|/dev/fd/[0-9]*|test.txt|' pipe.out) pred.out
"$build/bidgp-predict" model.txt /dev/stdin 51 --no-labels <features.txt >pipe2.out
check "standard input predicts as its file" cmp -s pipe2.out nolab.out
"$build/bidgp-prune" model.txt <(cat train.txt) 99 -o pruned3.txt --objective balanced >prune3.out
check "prune reads a pipe" cmp -s pruned.txt pruned3.txt
sed 's|^string trainDataFile .*|string trainDataFile /dev/stdin|' plain.txt >stdin.txt
"$build/bidgp" stdin.txt <train.txt >stdin.out
check "the trainer reads its training set from a pipe" cmp -s <(mask stdin.out | sed 's|/dev/stdin|train.txt|') <(mask plain.out)

# --help and --version of every binary: status 0, the usage first, the version and the math
# library named. The trainer takes them only as its single argument.
for b in bidgp bidgp-predict bidgp-prune bidgp-show; do
  check "$b --help" bash -c '"$1" --help | head -1 | grep -q "^Usage: $2 "' _ "$build/$b" "$b"
  check "$b --version" bash -c '"$1" --version | head -1 | grep -qx "$2 [0-9][0-9.]*"' _ "$build/$b" "$b"
  check "$b --version names the math library" bash -c '"$1" --version | grep -q "math library"' _ "$build/$b"
done
check "bidgp --help only alone" fatal_is "function main: parameter file not specified" "$build/bidgp" --help params.txt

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
