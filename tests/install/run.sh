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
# Called by full path with bin not on PATH, a tool finds the binaries: beside its link, and
# from its resolved folder (PREFIX/lib/bidgp) in PREFIX/bin.
iris="$here/../../examples/iris"
for tool in "$root/bin/bidgp-data" "$root/lib/bidgp/bidgp-data"; do
  check "$tool finds bidgp-check outside PATH" bash -c \
    'env -u BIDGP_BIN_DIR PATH=/usr/bin:/bin "$1" check "$2/train.txt" 4 | grep -q "99 patterns"' \
    _ "$tool" "$iris"
done
# The engine module is installed beside the tools' package, and a tool that reads numbers
# through it uses that one, not a build tree's, from another folder with no build in sight.
if [ -f "$build/python/bidgp/__init__.py" ]; then
  check "the engine module is installed beside the tools" \
    bash -c 'ls "$1"/lib/bidgp/bidgp/_core*.so >/dev/null && [ -f "$1/lib/bidgp/bidgp/__init__.py" ]' _ "$root"
  check "an installed tool reads numbers through the installed module" bash -c \
    'cd "$3" && env -u BIDGP_BIN_DIR PATH=/usr/bin:/bin "$1/bin/bidgp-data" import "$2/iris-train.csv" \
       -o train.txt --classes classes.txt >/dev/null && [ -s train.txt ] &&
     env -u BIDGP_BIN_DIR PATH=/usr/bin:/bin PYTHONPATH="$1/lib/bidgp" /usr/bin/python3 -c \
       "from bidgptools import core; assert core.module().__file__.startswith(\"$1/lib/bidgp/bidgp/\")"' \
    _ "$root" "$iris" "$tmp"
fi
# Another prefix: nothing lands outside it, the Python package included (it is installed only
# when asked for, as its own component).
DESTDIR="$tmp/other" cmake --install "$build" --prefix /opt/bidgp >"$tmp/other.log" 2>&1
check "an install under /opt/bidgp stays there" [ "$(ls "$tmp/other")" = opt ]
if [ -f "$build/python/bidgp/__init__.py" ]; then
  DESTDIR="$tmp/py" cmake --install "$build" --component python >"$tmp/py.log" 2>&1
  check "the python component installs the package" \
    bash -c '[ -n "$(find "$1" -path "*/bidgp/classifier.py")" ] && [ -n "$(find "$1" -name "_core*.so")" ]' _ "$tmp/py"
fi
export MANPATH="$root/share/man"
for page in "$root"/share/man/man1/*.1; do
  name=$(basename "$page" .1)
  check "man $name" bash -c 'man -P cat "$1" 2>/dev/null | grep -q "^NAME"' _ "$name"
  check "man -l $name" bash -c 'man -l -P cat "$1" 2>/dev/null | grep -q "^SYNOPSIS\|^DESCRIPTION"' _ "$page"
done
check "a page for every binary and tool" [ "$(ls "$root/share/man/man1" | wc -l)" = "$(( 6 + $(ls -d "$here"/../../tools/bidgp-* | wc -l) ))" ]
check "the trainer's page names its usage" bash -c 'man -P cat bidgp 2>/dev/null | grep -q "bidgp PARAMFILE"'
for what in "bidgp-fit predict MODELDIR" "bidgp-fit show MODELDIR" "The model folder:" "report.html"; do
  check "bidgp-fit's page describes $what" bash -c 'man -P cat bidgp-fit 2>/dev/null | grep -q "$1"' _ "$what"
done
check "bidgp-check's page describes --params" bash -c 'man -P cat bidgp-check 2>/dev/null | grep -q -- "--params PARAMFILE"'
echo "install: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
