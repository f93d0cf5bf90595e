#!/usr/bin/env bash
# The install step of `make install` (cmake --install, with DESTDIR and a prefix) into a
# scratch folder: the binaries run from there, the Python tools find their package through
# their links, and every manual page reads with man. Usage: run.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
pass=0 fail=0
check() {  # NAME CONDITION...
  local name=$1; shift
  if "$@"; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAILED: $name"; fi
}
prefix=/usr/local
DESTDIR="$tmp/stage" cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1
check "cmake --install succeeds" [ $? = 0 ]
root="$tmp/stage$prefix"
for b in bidgp bidgp-predict bidgp-prune bidgp-merge bidgp-show bidgp-check; do
  check "$b is installed and runs" bash -c '"$1" --version >/dev/null' _ "$root/bin/$b"
done
for t in "$here"/../../tools/bidgp-*; do
  name=$(basename "$t")
  check "$name is linked into bin" [ -L "$root/bin/$name" ]
  check "$name finds its package" bash -c '"$1" --help >/dev/null' _ "$root/bin/$name"
  check "$name has its package beside it" [ -f "$root/lib/bidgp/bidgptools/__init__.py" ]
done
check "nothing outside the prefix" [ "$(ls "$tmp/stage")" = usr ]
export MANPATH="$root/share/man"
for page in "$root"/share/man/man1/*.1; do
  name=$(basename "$page" .1)
  check "man $name" bash -c 'man -P cat "$1" 2>/dev/null | grep -q "^NAME"' _ "$name"
  check "man -l $name" bash -c 'man -l -P cat "$1" 2>/dev/null | grep -q "^SYNOPSIS\|^DESCRIPTION"' _ "$page"
done
check "a page for every binary and tool" [ "$(ls "$root/share/man/man1" | wc -l)" = "$(( 6 + $(ls -d "$here"/../../tools/bidgp-* | wc -l) ))" ]
check "the trainer's page names its usage" bash -c 'man -P cat bidgp 2>/dev/null | grep -q "bidgp PARAMFILE"'
echo "install: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
