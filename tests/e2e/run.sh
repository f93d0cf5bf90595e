#!/usr/bin/env bash
# Runs the real binary on every case folder under cases/ and compares the whole standard output
# (the numbers of the RUSAGE line masked), the fatal line (its line number masked) and the exit
# status with the expected files. With --update, rewrites the expected files instead.
# A portable build (--math portable) compares with expected.portable.stdout where a case has
# one: its bid programs compute with other math functions, so some runs take other turns.
# Usage: run.sh PATH/TO/bidgp [--math libc|portable] [--update] [CASE...]
set -u
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1"); shift
math=libc
if [ "${1:-}" = "--math" ]; then math=$2; shift 2; fi
update=0
if [ "${1:-}" = "--update" ]; then update=1; shift; fi
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
mask_out() { sed -E '/^RUSAGE/ s/-?[0-9]+(\.[0-9]+)?/#/g' "$1"; }
mask_err() { sed -E 's/^(error in file .* function .* line )[0-9]+(: .*)$/\1#\2/' "$1"; }
pass=0 fail=0
cases=("$@"); [ ${#cases[@]} -eq 0 ] && cases=($(ls "$here/cases"))
for name in "${cases[@]}"; do
  d="$here/cases/$name"
  if [ -f "$d/args" ]; then read -r -a argv < "$d/args" || true; else argv=(params.txt); fi
  # The outer subshell keeps the shell's own "Aborted" notice out of the output.
  ( ( cd "$d" && ulimit -c 0 && exec timeout 120 "$bin" "${argv[@]}" ) >"$tmp/out" 2>"$tmp/err"
    echo $? >"$tmp/st" ) 2>/dev/null
  want="$d/expected.stdout"
  if [ "$math" != libc ] && [ -f "$d/expected.$math.stdout" ]; then want="$d/expected.$math.stdout"; fi
  if [ $update -eq 1 ]; then
    # A mode's own file is kept only where its output differs from the default one.
    if [ "$math" != libc ]; then
      if cmp -s <(mask_out "$tmp/out") <(mask_out "$d/expected.stdout"); then rm -f "$d/expected.$math.stdout"
      else cp "$tmp/out" "$d/expected.$math.stdout"; fi
      echo "updated $name ($math)"; continue
    fi
    cp "$tmp/out" "$d/expected.stdout"; mask_err "$tmp/err" >"$d/expected.stderr"
    cp "$tmp/st" "$d/expected.status"; echo "updated $name"; continue
  fi
  why=""
  if ! cmp -s <(mask_out "$want") <(mask_out "$tmp/out"); then
    why="standard output differs from $(basename "$want"): $(diff <(mask_out "$want") <(mask_out "$tmp/out") | head -5)"
  elif ! cmp -s "$d/expected.stderr" <(mask_err "$tmp/err"); then
    why="standard error: expected '$(cat "$d/expected.stderr")', got '$(head -1 "$tmp/err")'"
  elif [ "$(cat "$tmp/st")" != "$(cat "$d/expected.status")" ]; then
    why="exit status $(cat "$tmp/st"), expected $(cat "$d/expected.status")"
  fi
  if [ -z "$why" ]; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "$name: $why"; fi
done
[ $update -eq 1 ] && exit 0
echo "end-to-end: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
