#!/usr/bin/env bash
# The package of `make deb` installed with apt (its Depends from Debian), used: the binaries,
# the tools, their manual pages, the estimator from Debian's /usr/bin/python3 and a tiny fit of
# iris; then purged, leaving none of its files nor any made by running it.
# Usage: tests/install/deb.sh PACKAGE.deb (as root, or with sudo)
set -eu
deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
pass=0 fail=0
check() {  # NAME COMMAND...
  local name=$1; shift
  if "$@"; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAILED: $name"; fi
}
site=/usr/lib/python3/dist-packages
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$deb" >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log"; exit 1; }
dpkg-query -L bidgp >"$tmp/files"
cd "$tmp"
unset PYTHONPATH BIDGP_BIN_DIR
check "bidgp --version" bash -c '/usr/bin/bidgp --version | grep -q "^bidgp "'
check "bidgp-fit --help" bash -c '/usr/bin/bidgp-fit --help | grep -q "^usage: bidgp-fit"'
check "bidgp-data --help" bash -c '/usr/bin/bidgp-data --help | grep -q "^usage: bidgp-data"'
check "man bidgp-fit" bash -c 'man -P cat bidgp-fit 2>/dev/null | grep -q "^NAME"'
check "the estimator imports from Debian's folder" env -C / /usr/bin/python3 -c "
import bidgp
from bidgp import BidGPClassifier
assert bidgp.__file__.startswith('$site/'), bidgp.__file__"
check "a tiny fit of iris" bash -c 'env -C "$1" bidgp-fit "$2/train.txt" --num-features 4 \
    --test "$2/test.txt" -o model --seeds 2 -j 2 --quiet --set numEpochs=10 >/dev/null &&
  bidgp-fit predict "$1/model" "$2/test.txt" | sed -n 2p | grep -qx "[0-9]"' _ "$tmp" "$root/examples/iris"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq bidgp >"$tmp/purge.log" 2>&1 ||
  { cat "$tmp/purge.log"; exit 1; }
left=$(while read -r f; do [ -e "$f" ] && [ ! -d "$f" ] && echo "$f"; done <"$tmp/files"; true)
check "the purge leaves none of the package's files" [ -z "$left" ]
check "nor any Python folder of it" bash -c '! ls -d "$1"/bidgp "$1"/bidgptools 2>/dev/null' _ "$site"
check "dpkg forgets it" bash -c '! dpkg-query -W bidgp >/dev/null 2>&1'
[ -z "$left" ] || echo "$left"
echo "deb: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
