#!/usr/bin/env bash
# The portable build's promise, checked: the same output bytes from every compiler, optimisation
# level, vector path, thread count and C library code path, and on AArch64.
#
# Builds the trainer with -DBIDGP_MATH=portable by g++ and clang++ at -O0 and -O2, and runs the
# end-to-end cases (tests/e2e/cases) and two shortened Shuttle runs (examples/shuttle, raw and
# scaled, 20 epochs) in every combination of
#   - the vector path (BIDGP_VECTOR: every path this processor has),
#   - the C library's own code paths (as they are, and GLIBC_TUNABLES without AVX2 and FMA),
#   - the thread count (BIDGP_THREADS 1 and 3, every parallel loop on the pool),
# then the same workloads from an AArch64 cross build under qemu-user (both of its paths, one
# thread), and
# compares every run's standard output (the RUSAGE numbers masked), standard error and exit
# status with those of the first combination. A control run shows that the default build does
# change its output under those tunables (Shuttle, seed 7, 30 epochs) while the portable one
# does not. Exit status 0 when every output agrees.
#
# Usage: scripts/portable-check.sh [--cross auto|yes|no] [--jobs N]
#   Installs what is missing (clang; for the AArch64 part g++-aarch64-linux-gnu, qemu-user, and
#   libsleef-dev:arm64, libgtest-dev:arm64 and zlib1g-dev:arm64 through multiarch). --cross auto (the default)
#   skips the AArch64 part with a message when those cannot be had; yes makes that a failure;
#   no leaves it out.
set -u
cd "$(dirname "$0")/.."
root=$(pwd)
cross=auto
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    --cross) cross=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) echo "usage: $0 [--cross auto|yes|no] [--jobs N]" >&2; exit 2 ;;
  esac
done
extra="clang"
[ "$cross" != no ] && extra="$extra g++-aarch64-linux-gnu qemu-user libsleef-dev:arm64 libgtest-dev:arm64 zlib1g-dev:arm64"
BIDGP_EXTRA_PACKAGES="$extra" scripts/setup.sh || echo "could not install all of: $extra"
out=$root/build-portable-check
rm -rf "$out/runs"; mkdir -p "$out/runs" "$out/params"
tunables="glibc.cpu.hwcaps=-AVX2,-FMA"
start=$(date +%s)
fail=0

# Workloads: NAME DIRECTORY PARAMETER-FILE...
workloads=()
for d in tests/e2e/cases/*/; do
  name=$(basename "$d")
  if [ -f "$d/args" ]; then args=$(cat "$d/args"); else args=params.txt; fi
  workloads+=("e2e-$name|$root/$d|$args")
done
shorten() {  # SOURCE-PARAMS OUTPUT [SEED] [EPOCHS]
  sed -e "s/^long numEpochs .*/long numEpochs ${4:-20}/" -e 's/^long outputMod .*/long outputMod 10/' \
      ${3:+-e "s/^long seed .*/long seed $3/"} "$1" >"$2"
}
shorten examples/shuttle/params.txt "$out/params/shuttle.txt"
shorten examples/shuttle/scaled/params.txt "$out/params/shuttle-scaled.txt"
workloads+=("shuttle|$root/examples/shuttle|$out/params/shuttle.txt")
workloads+=("shuttle-scaled|$root/examples/shuttle/scaled|$out/params/shuttle-scaled.txt")

# Runs every workload with BINARY (and a runner prefix such as qemu) into DIR, with the
# environment given as NAME=VALUE words.
run_all() {  # DIR "RUNNER" ENV...
  local dir=$1 runner=$2; shift 2
  mkdir -p "$dir"
  local w name wd args
  for w in "${workloads[@]}"; do
    IFS='|' read -r name wd args <<<"$w"
    ( ( cd "$wd" && ulimit -c 0 && exec env "$@" timeout 600 $runner $args ) \
        >"$dir/$name.out" 2>"$dir/$name.err"; echo $? >"$dir/$name.status" ) 2>/dev/null
    sed -i -E '/^RUSAGE/ s/-?[0-9]+(\.[0-9]+)?/#/g' "$dir/$name.out"
    # The line number masked as in the end-to-end test; qemu-user's own notice of the abort
    # dropped.
    sed -i -E -e 's/^(error in file .* function .* line )[0-9]+(: .*)$/\1#\2/' \
        -e '/^qemu: uncaught target signal/d' "$dir/$name.err"
  done
}

build() {  # DIR CXX BUILD-TYPE [CMAKE ARGS...]; BUILD_TESTS=ON adds the unit tests
  local dir=$1 cxx=$2 type=$3; shift 3
  local targets=(bidgp)
  [ "${BUILD_TESTS:-OFF}" = ON ] && targets+=(unit_tests)
  if ! { CXX=$cxx cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" \
           -DBIDGP_TESTS="${BUILD_TESTS:-OFF}" -DBIDGP_PYTHON=OFF "$@" &&
         cmake --build "$dir" -j "$jobs" --target "${targets[@]}"; } >"$dir.log" 2>&1; then
    tail -20 "$dir.log"; echo "build $dir failed"; exit 1
  fi
}

echo "== builds: portable by g++ and clang++ at -O2 (Release) and -O0 (Debug), default by g++"
builds=()
for cxx in g++ clang++; do
  for type in Release Debug; do
    dir=$out/$cxx-$type
    build "$dir" "$cxx" "$type" -DBIDGP_MATH=portable
    builds+=("$cxx-$type")
  done
done
build "$out/default" g++ Release -DBIDGP_MATH=libc

# The vector paths this processor has (the library's own choice among them is the widest).
paths=(purec sse2)
flags=$(grep -m1 '^flags' /proc/cpuinfo)
for f in sse4_1:sse4 avx:avx avx512f:avx512f; do
  case " $flags " in *" ${f%%:*} "*) paths+=("${f#*:}") ;; esac
done
echo "== vector paths on this processor: ${paths[*]}"

echo "== runs"
configs=()
running=0
for b in "${builds[@]}"; do
  for p in "${paths[@]}"; do
    for tun in plain nofma; do
      for t in 1 3; do
        cfg="$b.$p.$tun.t$t"
        # Every parallel loop on the pool, however small.
        env=(BIDGP_VECTOR=$p BIDGP_THREADS=$t BIDGP_MIN_PARALLEL_WORK=0)
        [ $tun = nofma ] && env+=(GLIBC_TUNABLES=$tunables)
        configs+=("$cfg")
        run_all "$out/runs/$cfg" "$out/$b/bidgp" "${env[@]}" &
        running=$((running + 1))
        if [ $running -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
      done
    done
  done
done
wait

# The AArch64 build: its two paths, the plain C functions and Advanced SIMD.
have_cross() {
  command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null &&
    [ -f /usr/include/aarch64-linux-gnu/sleef.h ] && [ -e /usr/lib/aarch64-linux-gnu/libsleef.so ]
}
if [ "$cross" != no ]; then
  if have_cross; then
    echo "== AArch64 cross build, run under qemu-user"
    BUILD_TESTS=ON build "$out/aarch64" aarch64-linux-gnu-g++ Release -DBIDGP_MATH=portable \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake"
    # There too: every vector path against the scalar functions, the exact fmod, and the
    # generators against that C library's own. Under qemu-user (Debian 12's 7.2) a process that
    # starts a thread or forks makes no progress here, so the AArch64 runs keep to one thread.
    if ! BIDGP_THREADS=1 qemu-aarch64 -L /usr/aarch64-linux-gnu "$out/aarch64/tests/unit_tests" \
        --gtest_filter='PortableMath.*:Generators.*' >"$out/aarch64-unit.log" 2>&1; then
      tail -30 "$out/aarch64-unit.log"; echo "DIFFERENT: AArch64 unit tests failed"; fail=1
    else
      echo "AArch64 unit tests: $(grep -c '^\[       OK' "$out/aarch64-unit.log") passed"
    fi
    for p in purec advsimd; do
      cfg="aarch64.$p"
      configs+=("$cfg")
      run_all "$out/runs/$cfg" "qemu-aarch64 -L /usr/aarch64-linux-gnu $out/aarch64/bidgp" \
        BIDGP_VECTOR=$p BIDGP_THREADS=1 &
    done
    wait
  elif [ "$cross" = yes ]; then
    echo "AArch64 check wanted, but the cross compiler, libsleef-dev:arm64 or qemu-aarch64 is missing"
    exit 1
  else
    echo "== AArch64 check skipped: needs g++-aarch64-linux-gnu, libsleef-dev:arm64, qemu-user"
  fi
fi

echo "== comparison with ${configs[0]}"
ref=$out/runs/${configs[0]}
for cfg in "${configs[@]:1}"; do
  if ! diff -rq "$ref" "$out/runs/$cfg" >"$out/runs/$cfg.diff"; then
    echo "DIFFERENT: $cfg"; sed 's/^/  /' "$out/runs/$cfg.diff" | head -5; fail=1
  fi
done
n=$(ls "$ref"/*.out | wc -l)
echo "${#configs[@]} configurations x $n workloads compared"

echo "== control: Shuttle, seed 7, 30 epochs, with and without $tunables"
shorten examples/shuttle/params.txt "$out/params/shuttle-seed7.txt" 7 30
for b in default g++-Release; do
  for tun in plain nofma; do
    env=(BIDGP_THREADS=2)
    [ $tun = nofma ] && env+=(GLIBC_TUNABLES=$tunables)
    ( cd examples/shuttle && env "${env[@]}" "$out/$b/bidgp" "$out/params/shuttle-seed7.txt" |
        grep -v '^RUSAGE' >"$out/runs/control.$b.$tun" )
  done
  if cmp -s "$out/runs/control.$b.plain" "$out/runs/control.$b.nofma"; then
    verdict="the same bytes"
  else
    verdict="different bytes"
  fi
  echo "$b build: $verdict"
done
if ! cmp -s "$out/runs/control.g++-Release.plain" "$out/runs/control.g++-Release.nofma"; then
  echo "DIFFERENT: the portable build under $tunables"; fail=1
fi

echo "portable check: $([ $fail -eq 0 ] && echo "all outputs agree" || echo FAILED)" \
  "($(( $(date +%s) - start )) s)"
exit $fail
