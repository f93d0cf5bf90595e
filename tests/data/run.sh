#!/usr/bin/env bash
# From CSV files with a header and class names to named predictions, on the iris example:
# bidgp-data import of the training and the test file, a parameter file with the numbers the
# import printed, a training run that keeps its classifier, bidgp-predict on the test patterns
# and bidgp-data names. The imported files hold the example's numbers and labels, so the run
# prints what the run on the example's own files prints. Usage: run.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tools=$root/tools
export BIDGP_BIN_DIR=$build
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
pass=0 fail=0
check() {  # NAME CONDITION...
  local name=$1; shift
  if "$@"; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAILED: $name"; fi
}
cd "$tmp"
iris=$root/examples/iris

"$tools/bidgp-data" import "$iris/iris-train.csv" -o train.txt --classes classes.txt >train.out
check "training import" [ $? = 0 ]
"$tools/bidgp-data" import "$iris/iris-test.csv" -o test.txt --classes-from classes.txt >test.out
check "test import" [ $? = 0 ]
check "the classes file" cmp -s classes.txt "$iris/classes.txt"
num() { sed -n "s/^  long $1 //p" "$2"; }
check "numbers for the parameter file" [ "$(num numFeatures train.out) $(num trainNumPatterns train.out) $(num testNumPatterns test.out)" = "4 99 51" ]
same_values() {  # the imported file holds the example's numbers and labels
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import sys
a, b = ([[float(x) for x in l.split()] for l in open(p)] for p in sys.argv[1:])
sys.exit(a != b)
EOF
}
check "training patterns as in the example" same_values train.txt "$iris/train.txt"
check "test patterns as in the example" same_values test.txt "$iris/test.txt"

{
  echo "long seed 1"
  echo "string trainDataFile train.txt"
  echo "long trainNumPatterns $(num trainNumPatterns train.out)"
  echo "string testDataFile test.txt"
  echo "long testNumPatterns $(num testNumPatterns test.out)"
  echo "long numFeatures $(num numFeatures train.out)"
  sed -n '/^long numTests/,$p' "$iris/params.txt" | sed 's/^long numEpochs .*/long numEpochs 60/'
  echo "string solutionFile model.txt"
} >params.txt
"$build/bidgp" params.txt >run.out
check "training run" [ $? = 0 ]
mkdir ex && cp "$iris/train.txt" "$iris/test.txt" ex/ && grep -v solutionFile params.txt >ex/params.txt
( cd ex && "$build/bidgp" params.txt >run.out )
mask() { sed -E '/^RUSAGE/ s/-?[0-9]+(\.[0-9]+)?/#/g; /^string solutionFile/d' "$1"; }
check "the same run as on the example's files" cmp -s <(mask run.out) <(mask ex/run.out)

"$build/bidgp-predict" model.txt test.txt 51 >pred.out
check "predict" [ $? = 0 ]
"$tools/bidgp-data" names classes.txt pred.out >named.out
check "names" [ $? = 0 ]
check "a name on every prediction" [ "$(grep -c -E '^[0-9]+ [0-2] [0-9.]+ (setosa|versicolor|virginica)$' named.out)" = 51 ]
check "the report lines pass" cmp -s <(tail -3 named.out) <(tail -3 pred.out)
names_match() {  # every name is that of the predicted label in the classes file
  awk -F'\t' 'NR == FNR { if (FNR > 1) name[$1] = $2; next }
    { split($0, w, " ") } FNR <= 51 && name[w[2]] != w[4] { bad++ } END { exit bad > 0 }' classes.txt named.out
}
check "the names are the predicted labels'" names_match

"$tools/bidgp-report" run.out --classes classes.txt >report.out
check "report with names" grep -q -E '^  detection: setosa [0-9.]+, versicolor [0-9.]+, virginica [0-9.]+$' report.out
"$tools/bidgp-data" check test.txt 4 --classes classes.txt >check.out
check "check counts the classes" grep -q '^  1 versicolor: 17$' check.out

echo "data: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
