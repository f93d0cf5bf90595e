#!/usr/bin/env bash
# The output rules of the binaries against real devices, FIFOs, links, read-only folders and a
# full file system: every output file (bidgp's solutionFile, bidgp-prune's -o) is refused
# before any work when it cannot or must not be written (bidgp-merge's -o too when it is one of
# its inputs), replaced whole or not at all otherwise, never through a planted link, keeps its
# permission bits and leaves no temporary behind; every binary fails when its standard output
# cannot be written.
# Usage: run.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
if [ ! -c /dev/null ] || [ ! -c /dev/full ]; then
  echo "/dev/null or /dev/full is not a device: restore it (mknod -m 666 /dev/null c 1 3)"; exit 1
fi
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
mounts=()
cleanup() {
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
pass=0 fail=0 skipped=0
check() {  # NAME CONDITION...
  local name=$1; shift
  if "$@"; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAILED: $name"; fi
}
skip() { skipped=$((skipped + 1)); echo "skipped: $*"; }
# run DIR OUT ERR COMMAND...: runs it in DIR with cores off, its status in $st, the fatal line
# reduced to "function F: message" in $got.
run() {
  local dir=$1 out=$2 err=$3; shift 3
  ( ( cd "$dir" && ulimit -c 0 && exec "$@" ) >"$out" 2>"$err"; echo $? >"$tmp/st" ) 2>/dev/null
  st=$(cat "$tmp/st")
  got=$(sed -E 's/^error in file .* function (.*) line -?[0-9]+: (.*)\.\.\. exiting$/function \1: \2/' "$err")
}
no_temporary() { [ -z "$(find "$1" -name '*.tmp' 2>/dev/null)" ]; }

# A classifier to prune, from a short iris run.
base="$tmp/base"; mkdir "$base"
cp "$here/../../examples/iris/train.txt" "$here/../../examples/iris/test.txt" "$base/"
sed 's/^long numEpochs .*/long numEpochs 20/' "$here/../../examples/iris/params.txt" >"$base/params.txt"
cp "$base/params.txt" "$base/model_params.txt"
echo "string solutionFile model.txt" >>"$base/model_params.txt"
(cd "$base" && "$build/bidgp" model_params.txt >/dev/null)
(cd "$base" && "$build/bidgp-prune" model.txt train.txt 99 -o pruned.txt >prune.out)
chmod 755 "$tmp" "$base"; chmod 644 "$base"/*

# A fresh folder $d with the inputs.
fresh() { d="$tmp/d"; rm -rf "$d"; mkdir "$d"; cp "$base"/{train.txt,test.txt,params.txt,model.txt} "$d/"; }

# The devices: as root, nodes of the same devices made in the case folder, so that a faulty
# build replaces only those (as root it could replace /dev/null itself; where root cannot make
# device nodes, the device cases are skipped); otherwise the real ones, which an ordinary user
# cannot replace.
devices() {
  nulldev=/dev/null fulldev=/dev/full
  [ "$(id -u)" = 0 ] || return 0
  mknod "$d/null" c 1 3 2>/dev/null && mknod "$d/full" c 1 7 2>/dev/null && nulldev=null fulldev=full && return 0
  return 1
}
long_name=$(printf 'n%.0s' $(seq 252))
fits_name=$(printf 'f%.0s' $(seq 243))

# Each case: NAME|SETUP (shell, in $d)|TARGET|WANT ("ok" or the fatal message)|AFTER (a
# condition that must hold afterwards, in $d). Every case runs twice: as bidgp-prune's -o and
# as bidgp's solutionFile; a refused target is refused before the work (the trainer prints
# nothing past its parameters), and no case leaves a temporary.
cases=$(cat <<'CASES'
a new file|:|out.txt|ok|[ "$(head -1 out.txt)" = "bidgp-solution 2" ]
an existing file|echo old >out.txt|out.txt|ok|[ "$(head -1 out.txt)" = "bidgp-solution 2" ]
the null device|:|NULLDEV|cannot write solution file: not a regular file|[ -c NULLDEV ]
the full device|:|FULLDEV|cannot write solution file: not a regular file|[ -c FULLDEV ]
a FIFO|mkfifo fifo|fifo|cannot write solution file: not a regular file|[ -p fifo ]
a directory|mkdir sub|sub|cannot write solution file: not a regular file|[ -d sub ]
a link to a file|echo old >victim.txt; ln -s victim.txt link.txt|link.txt|ok|[ -L link.txt ] && [ "$(readlink link.txt)" = victim.txt ] && [ "$(head -1 victim.txt)" = "bidgp-solution 2" ]
a link to a link to a file|echo old >victim.txt; ln -s victim.txt l1; ln -s l1 l2|l2|ok|[ -L l2 ] && [ -L l1 ] && [ "$(head -1 victim.txt)" = "bidgp-solution 2" ]
a link to a file elsewhere|mkdir other; echo old >other/victim.txt; ln -s other/victim.txt link.txt|link.txt|ok|[ -L link.txt ] && [ "$(head -1 other/victim.txt)" = "bidgp-solution 2" ] && [ ! -e other/.victim.txt ]
a link to a new file|ln -s new.txt link.txt|link.txt|ok|[ -L link.txt ] && [ "$(head -1 new.txt)" = "bidgp-solution 2" ]
a link to the null device|ln -s NULLDEV link.txt|link.txt|cannot write solution file: not a regular file|[ -L link.txt ] && [ -c NULLDEV ]
a link to a FIFO|mkfifo fifo; ln -s fifo link.txt|link.txt|cannot write solution file: not a regular file|[ -p fifo ] && [ -L link.txt ]
a link loop|ln -s l2 l1; ln -s l1 l2|l1|cannot write solution file: not a regular file|[ -L l1 ]
a planted temporary link|echo victim >victim.txt|out.txt|planted|[ "$(cat victim.txt)" = victim ] && [ "$(head -1 out.txt)" = "bidgp-solution 2" ]
a missing folder|:|nodir/out.txt|cannot write solution file: no such folder|[ ! -e nodir ]
a file as folder|echo x >file|file/out.txt|cannot write solution file: no such folder|[ "$(cat file)" = x ]
an empty name|:||cannot write solution file: empty name|true
a name the suffix pushes past the limit|:|LONGNAME|cannot write solution file: name too long|true
the longest name that fits|:|FITSNAME|ok|[ -f FITSNAME ]
the training file|:|train.txt|cannot write solution file: same file as an input|cmp -s train.txt ../base/train.txt
a link to the training file|ln -s train.txt link.txt|link.txt|cannot write solution file: same file as an input|cmp -s train.txt ../base/train.txt
a hard link to the training file|ln train.txt hard.txt|hard.txt|cannot write solution file: same file as an input|cmp -s train.txt ../base/train.txt
permission bits kept|echo old >out.txt; chmod 640 out.txt|out.txt|ok|[ "$(stat -c %a out.txt)" = 640 ]
permission bits of a new file|:|out.txt|ok|[ "$(stat -c %a out.txt)" = "$(printf '%o' $((0666 & ~0$(umask))))" ]
CASES
)

while IFS='|' read -r name setup target want after; do
  for how in prune train; do
    fresh
    if ! devices && [[ "$target$setup" == *DEV* ]]; then skip "$how, $name (root cannot make device nodes here)"; continue; fi
    t=${target/LONGNAME/$long_name}; t=${t/FITSNAME/$fits_name}; t=${t/NULLDEV/$nulldev}; t=${t/FULLDEV/$fulldev}
    a=${after/FITSNAME/$fits_name}; a=${a/NULLDEV/$nulldev}; a=${a/FULLDEV/$fulldev}
    (cd "$d" && eval "${setup/NULLDEV/$nulldev}")
    if [ "$how" = prune ]; then
      cmd=("$build/bidgp-prune" model.txt train.txt 99 -o "$t")
    else
      cp "$d/params.txt" "$d/run_params.txt"; echo "string solutionFile $t" >>"$d/run_params.txt"
      cmd=("$build/bidgp" run_params.txt)
    fi
    # The name the temporary once had (the target, ".tmp" and the pid), planted as a link.
    [ "$want" = planted ] && cmd=(sh -c 'ln -s victim.txt "$0.tmp$$"; exec "$@"' "$t" "${cmd[@]}")
    run "$d" "$tmp/out" "$tmp/err" "${cmd[@]}"
    if [ "$want" = ok ] || [ "$want" = planted ]; then
      check "$how, $name: status $st, '$(head -c 150 "$tmp/err")'" [ "$st" = 0 ] && [ ! -s "$tmp/err" ]
    else
      check "$how, $name: '$got'" [ "$st" = 134 ] && [ "$got" = "function checkSolutionPath: $want" ]
      if [ "$how" = train ]; then
        check "$how, $name: refused before the work" bash -c '! grep -q "^dataset" "$1"' _ "$tmp/out"
      else
        check "$how, $name: refused before the work" [ ! -s "$tmp/out" ]
      fi
    fi
    check "$how, $name: afterwards" bash -c "cd '$d' && $a"
    check "$how, $name: no temporary left" no_temporary "$d"
  done
done <<<"$cases"

# The parameter file itself as the trainer's solution file.
fresh; cp "$d/params.txt" "$d/self.txt"; echo "string solutionFile self.txt" >>"$d/self.txt"
cp "$d/self.txt" "$d/self.orig"
run "$d" "$tmp/out" "$tmp/err" "$build/bidgp" self.txt
check "train, the parameter file: '$got'" [ "$got" = "function checkSolutionPath: cannot write solution file: same file as an input" ]
check "train, the parameter file is untouched" cmp -s "$d/self.txt" "$d/self.orig"
# The classifier being pruned as the pruned file.
fresh; run "$d" "$tmp/out" "$tmp/err" "$build/bidgp-prune" model.txt train.txt 99 -o model.txt
check "prune, the solution read: '$got'" [ "$got" = "function checkSolutionPath: cannot write solution file: same file as an input" ]
check "prune, the solution read is untouched" cmp -s "$d/model.txt" "$base/model.txt"

# Every binary that writes a file, with its output a symbolic or a hard link to each of its
# inputs in turn: refused before the work, the input untouched.
link_cases=$(cat <<'CASES'
bidgp, the parameter file|run_params.txt|cp params.txt run_params.txt; echo "string solutionFile OUT" >>run_params.txt|"$build/bidgp" run_params.txt
bidgp, the training file|train.txt|cp params.txt run_params.txt; echo "string solutionFile OUT" >>run_params.txt|"$build/bidgp" run_params.txt
bidgp, the test file|test.txt|cp params.txt run_params.txt; echo "string solutionFile OUT" >>run_params.txt|"$build/bidgp" run_params.txt
bidgp-prune, the classifier|model.txt|:|"$build/bidgp-prune" model.txt train.txt 99 -o OUT
bidgp-prune, the training file|train.txt|:|"$build/bidgp-prune" model.txt train.txt 99 -o OUT
bidgp-prune, the start classifier|start.txt|cp model.txt start.txt|"$build/bidgp-prune" model.txt train.txt 99 -o OUT --start start.txt
bidgp-merge, the first classifier|model.txt|cp model.txt second.txt|"$build/bidgp-merge" model.txt second.txt -o OUT
bidgp-merge, the second classifier|second.txt|cp model.txt second.txt|"$build/bidgp-merge" model.txt second.txt -o OUT
CASES
)
while IFS='|' read -r name input setup cmd; do
  for kind in symbolic hard; do
    fresh
    (cd "$d" && eval "${setup/OUT/out.txt}")
    if [ "$kind" = symbolic ]; then ln -s "$input" "$d/out.txt"; else ln "$d/$input" "$d/out.txt"; fi
    cp "$d/$input" "$tmp/input.orig"
    ( ( cd "$d" && ulimit -c 0 && eval "exec ${cmd/OUT/out.txt}" ) >"$tmp/out" 2>"$tmp/err"; echo $? >"$tmp/st" ) 2>/dev/null
    got=$(sed -E 's/^error in file .* function (.*) line -?[0-9]+: (.*)\.\.\. exiting$/function \1: \2/' "$tmp/err")
    check "$name as a $kind link: status $(cat "$tmp/st"), '$got'" [ "$(cat "$tmp/st")" = 134 ] &&
      [ "$got" = "function checkSolutionPath: cannot write solution file: same file as an input" ]
    check "$name as a $kind link: refused before the work" bash -c '! grep -q -E "^(dataset|before|merged)" "$1"' _ "$tmp/out"
    check "$name as a $kind link: the input untouched" cmp -s "$d/$input" "$tmp/input.orig"
    check "$name as a $kind link: no temporary left" no_temporary "$d"
  done
done <<<"$link_cases"

# A read-only folder: refused for an ordinary user; root may write there.
fresh; mkdir "$d/ro"; chmod 555 "$d/ro"; chmod 755 "$d"; chmod 644 "$d"/*
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null &&
   setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null &&
   setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$build/bidgp-prune"; then
  run "$d" "$tmp/out" "$tmp/err" setpriv --reuid=nobody --regid=nogroup --clear-groups \
     "$build/bidgp-prune" model.txt train.txt 99 -o ro/out.txt
  check "prune, a read-only folder as another user: '$got'" [ "$got" = "function checkSolutionPath: cannot write solution file: folder not writable" ]
  echo "string solutionFile ro/out.txt" >>"$d/params.txt"
  run "$d" "$tmp/out" "$tmp/err" setpriv --reuid=nobody --regid=nogroup --clear-groups "$build/bidgp" params.txt
  check "train, a read-only folder as another user: '$got'" [ "$got" = "function checkSolutionPath: cannot write solution file: folder not writable" ]
  run "$d" "$tmp/out" "$tmp/err" "$build/bidgp-prune" model.txt train.txt 99 -o ro/out.txt
  check "prune, a read-only folder as root is written" [ "$st" = 0 ] && [ -f "$d/ro/out.txt" ]
elif [ "$(id -u)" != 0 ]; then
  run "$d" "$tmp/out" "$tmp/err" "$build/bidgp-prune" model.txt train.txt 99 -o ro/out.txt
  check "prune, a read-only folder: '$got'" [ "$got" = "function checkSolutionPath: cannot write solution file: folder not writable" ]
else
  skip "read-only folder as another user (setpriv cannot switch to nobody)"
fi

# Small file systems: read-only, and full (found only when writing; nothing is left and an
# existing file keeps its content).
mnt="$tmp/mnt"; mkdir "$mnt"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=64k tmpfs "$mnt" 2>/dev/null; then
  mounts+=("$mnt")
  mount -o remount,ro "$mnt"
  fresh; run "$d" "$tmp/out" "$tmp/err" "$build/bidgp-prune" model.txt train.txt 99 -o "$mnt/out.txt"
  check "prune, a read-only file system: '$got'" [ "$got" = "function checkSolutionPath: cannot write solution file: folder not writable" ]
  mount -o remount,rw "$mnt"
  echo old >"$mnt/out.txt"
  dd if=/dev/zero of="$mnt/fill" bs=1k count=64 2>/dev/null
  fresh; run "$d" "$tmp/out" "$tmp/err" "$build/bidgp-prune" model.txt train.txt 99 -o "$mnt/out.txt"
  check "prune, a full file system: '$got'" [ "$got" = "function writeSolution: cannot write solution file" ]
  check "prune, a full file system: the old file stays" [ "$(cat "$mnt/out.txt")" = old ]
  check "prune, a full file system: no temporary left" no_temporary "$mnt"
  echo "string solutionFile $mnt/out.txt" >>"$d/params.txt"
  run "$d" "$tmp/out" "$tmp/err" "$build/bidgp" params.txt
  check "train, a full file system: '$got'" [ "$got" = "function writeSolution: cannot write solution file" ]
  # The classifier is written as soon as training ends: a failed write stops the run before
  # its timing line and reports.
  check "train, a full file system: before the timing line" [ "$(grep -c '^RUSAGE\|^STATS main' "$tmp/out")" = 0 ] && [ -s "$tmp/out" ]
  check "train, a full file system: no temporary left" no_temporary "$mnt"
  # Standard output on the full file system, with some room left: part of the log fits.
  rm "$mnt/fill" "$mnt/out.txt"; dd if=/dev/zero of="$mnt/fill" bs=1k count=48 2>/dev/null
  fresh; run "$d" "$mnt/log" "$tmp/err" "$build/bidgp" params.txt
  check "train, standard output on a full disk: '$got'" [ "$got" = "function finishCommand: cannot write standard output" ] && [ -s "$mnt/log" ]
  rm -f "$mnt/log"
else
  skip "small file systems (needs root and mount)"
fi

# Standard output that cannot be written: every binary ends with the fatal line.
fresh
stdout_cases=$(cat <<'CASES'
bidgp|"$build/bidgp" params.txt
bidgp --help|"$build/bidgp" --help
bidgp-predict|"$build/bidgp-predict" model.txt test.txt 51
bidgp-prune|"$build/bidgp-prune" model.txt train.txt 99 -o p.txt
bidgp-show|"$build/bidgp-show" model.txt
bidgp-show --version|"$build/bidgp-show" --version
CASES
)
while IFS='|' read -r name cmd; do
  for where in /dev/full closed; do
    if [ "$where" = closed ]; then
      ( ( cd "$d" && ulimit -c 0 && eval "exec $cmd" >&- ) 2>"$tmp/err"; echo $? >"$tmp/st" ) 2>/dev/null
    else
      ( ( cd "$d" && ulimit -c 0 && eval "exec $cmd" >/dev/full ) 2>"$tmp/err"; echo $? >"$tmp/st" ) 2>/dev/null
    fi
    got=$(sed -E 's/^error in file .* function (.*) line -?[0-9]+: (.*)\.\.\. exiting$/\2/' "$tmp/err")
    check "$name, standard output $where: status $(cat "$tmp/st"), '$got'" \
      [ "$(cat "$tmp/st")" = 134 ] && [ "$got" = "cannot write standard output" ]
    check "$name, standard output $where: no file takes its place" no_temporary "$d"
  done
done <<<"$stdout_cases"
check "a closed standard output does not land in the pruned file" bash -c '[ ! -e "$1/p.txt" ] || cmp -s "$1/p.txt" "$2/pruned.txt"' _ "$d" "$base"

echo "output rules: $pass passed, $fail failed, $skipped skipped"
[ "$fail" -eq 0 ]
