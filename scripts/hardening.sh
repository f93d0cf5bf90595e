#!/usr/bin/env bash
# The hardening checks: the whole test suite and both examples under AddressSanitizer and
# UndefinedBehaviorSanitizer (LeakSanitizer on), the end-to-end outputs from an unoptimised
# build, then every fuzz target for a bounded time.
# Any sanitizer report, crash, leak or hang fails. FUZZ_SECONDS sets the time per target.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}
BIDGP_EXTRA_PACKAGES="clang libclang-rt-14-dev" scripts/setup.sh
# A huge request must come back as a failed allocation, which the program reports.
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

echo "== sanitizer build"
# With the Python module (built without the sanitizers): the tools' tests read files through it.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Release -DBIDGP_SANITIZE=ON -DBIDGP_PYTHON=ON >/dev/null
cmake --build build-asan -j "$jobs" >/dev/null
( cd build-asan && ctest --output-on-failure -j "$jobs" )
for ex in iris wine; do
  echo "== examples/$ex under the sanitizers"
  ( cd "examples/$ex" && ../../build-asan/bidgp params.txt >/dev/null 2>"../../build-asan/$ex.err" )
  if [ -s "build-asan/$ex.err" ]; then cat "build-asan/$ex.err"; exit 1; fi
done

echo "== unoptimised build: the same bytes as the optimised one"
cmake -S . -B build-debug -DCMAKE_BUILD_TYPE=Debug -DBIDGP_TESTS=OFF -DBIDGP_PYTHON=OFF >/dev/null
cmake --build build-debug -j "$jobs" --target bidgp >/dev/null
tests/e2e/run.sh build-debug/bidgp

echo "== fuzzing, ${fuzz_seconds} s per target"
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DBIDGP_FUZZ=ON \
  -DBIDGP_TESTS=OFF -DBIDGP_PYTHON=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" >/dev/null
for target in args dataset bid solution; do
  work=$(mktemp -d)
  if ! build-fuzz/fuzz/fuzz_$target -max_total_time="$fuzz_seconds" -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="build-fuzz/$target-" "$work" "fuzz/corpus/$target" \
      >"build-fuzz/$target.log" 2>&1; then
    tail -40 "build-fuzz/$target.log"; echo "fuzz_$target failed"; exit 1
  fi
  grep -E "^Done" "build-fuzz/$target.log" | sed "s/^/fuzz_$target: /"
  rm -rf "$work"
done
echo "hardening: all checks passed"
