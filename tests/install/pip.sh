#!/usr/bin/env bash
# `pip install --no-build-isolation .` into a fresh virtual environment on Debian's packages
# (numpy, scikit-learn, matplotlib and pytest from the system's site folder), offline: the
# console scripts and the binaries run from another folder, the estimator imports, its tests
# pass against the installed package, a wheel of `python3 -m build` installs too, and
# `pip uninstall -y bidgp` leaves the environment as it was. Usage: tests/install/pip.sh
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
pass=0 fail=0
check() {  # NAME COMMAND...
  local name=$1; shift
  if "$@"; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAILED: $name"; fi
}
snapshot() { (cd "$1" && find . | LC_ALL=C sort); }
venv="$tmp/venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
snapshot "$venv" >"$tmp/before"
echo "pip install --no-build-isolation --no-index $root"
( cd "$root" && "$venv/bin/pip" install -q --no-build-isolation --no-index . )
cd "$tmp"   # nothing of the checkout on the way: not the folder, not PYTHONPATH
unset PYTHONPATH BIDGP_BIN_DIR
check "bidgp-fit --help" bash -c '"$1/bin/bidgp-fit" --help | grep -q "^usage: bidgp-fit"' _ "$venv"
check "bidgp-data --help" bash -c '"$1/bin/bidgp-data" --help | grep -q "^usage: bidgp-data"' _ "$venv"
for b in bidgp bidgp-predict bidgp-prune bidgp-merge bidgp-show bidgp-check; do
  check "$b --version" bash -c '"$1" --version | grep -q "^$2 "' _ "$venv/bin/$b" "$b"
done
check "the estimator imports from the environment" "$venv/bin/python" -c "
import bidgp, bidgptools
from bidgp import BidGPClassifier
assert bidgp.__file__.startswith('$venv/'), bidgp.__file__
assert bidgptools.__file__.startswith('$venv/'), bidgptools.__file__"
# Outside PATH, by its full path, a tool finds the binaries installed beside it.
check "a tiny fit of iris" bash -c 'PATH=/usr/bin:/bin "$1/bin/bidgp-fit" "$2/train.txt" --num-features 4 \
    --test "$2/test.txt" -o model --seeds 2 -j 2 --quiet --set numEpochs=10 >fit.log &&
  PATH=/usr/bin:/bin "$1/bin/bidgp-fit" predict model "$2/test.txt" | sed -n 2p | grep -qx "[0-9]"' \
  _ "$venv" "$root/examples/iris"
rm -rf model fit.log
v=$venv/bin
echo "the estimator's tests against the installed package"
check "python/tests pass" env PYTHONDONTWRITEBYTECODE=1 BIDGP_BIN="$v/bidgp" \
  BIDGP_PREDICT="$v/bidgp-predict" BIDGP_PRUNE="$v/bidgp-prune" BIDGP_SHOW="$v/bidgp-show" \
  BIDGP_EXAMPLES="$root/examples" "$v/python" -m pytest -q -p no:cacheprovider "$root/python/tests"
"$venv/bin/pip" uninstall -q -y bidgp
snapshot "$venv" >"$tmp/after"
check "pip uninstall leaves the environment as it was" diff "$tmp/before" "$tmp/after"
# The wheel of `python3 -m build --no-isolation --wheel` (the CMake build of the install above
# is reused), into its own environment.
( cd "$root" && /usr/bin/python3 -m build --no-isolation --wheel --outdir "$tmp/dist" . >"$tmp/build.log" 2>&1 ) ||
  { cat "$tmp/build.log"; false; }
wheel=$(ls "$tmp"/dist/bidgp-*.whl)
/usr/bin/python3 -m venv --system-site-packages "$tmp/wheel"
snapshot "$tmp/wheel" >"$tmp/before"
"$tmp/wheel/bin/pip" install -q --no-index "$wheel"
check "the wheel's bidgp-fit and bidgp run" bash -c \
  '"$1/bin/bidgp-fit" --version >/dev/null && "$1/bin/bidgp" --version >/dev/null &&
   "$1/bin/python" -c "from bidgp import BidGPClassifier"' _ "$tmp/wheel"
"$tmp/wheel/bin/pip" uninstall -q -y bidgp
snapshot "$tmp/wheel" >"$tmp/after"
check "the wheel uninstalls whole" diff "$tmp/before" "$tmp/after"
echo "pip install: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
