#!/usr/bin/env bash
# The whole-run benchmark: builds Release, runs bench/shuttle/params.txt under /usr/bin/time -v
# and prints wall and CPU time and peak memory; then, unless --no-profile, runs it once more in
# a frame-pointer build under `perf record` on one thread (BIDGP_THREADS=1, so that every
# sample's stack names its phase) and prints the share of each phase of the run.
# The run's standard output goes to bench/out/shuttle.stdout for comparison between versions.
set -eu
cd "$(dirname "$0")/.."
profile=1; [ "${1:-}" = "--no-profile" ] && profile=0
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs" --target bidgp >/dev/null
mkdir -p bench/out
( cd bench/shuttle && /usr/bin/time -v ../../build/bidgp params.txt >../out/shuttle.stdout 2>../out/time.txt )
grep -E "Elapsed|User time|System time|Maximum resident" bench/out/time.txt
grep RUSAGE bench/out/shuttle.stdout
[ $profile -eq 1 ] || exit 0
if ! command -v perf >/dev/null; then
  echo "perf is missing: apt-get install linux-perf for the breakdown"; exit 0
fi
cmake -S . -B build-prof -DCMAKE_BUILD_TYPE=Release -DBIDGP_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="-fno-omit-frame-pointer -g" >/dev/null
cmake --build build-prof -j "$jobs" --target bidgp >/dev/null
( cd bench/shuttle && BIDGP_THREADS=1 perf record -q -F 99 --call-graph dwarf,16384 -o ../out/perf.data ../../build-prof/bidgp params.txt >/dev/null 2>&1 )
perf script -i bench/out/perf.data -F ip,sym 2>/dev/null | python3 bench/breakdown.py
