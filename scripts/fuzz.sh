#!/bin/sh
# Builds the fuzz targets with libFuzzer (clang, every library instrumented,
# AddressSanitizer and UBSan) and runs each for SECONDS, in parallel.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (default 60 s, every target)
# Each target keeps its corpus in build-fuzz/corpus/<target>, started from
# tests/fuzz/corpus/<target> when the tree has one; whatever crashes lands in
# build-fuzz/findings/<target>/. The last line of each log is summed up: runs,
# coverage ("cov:"), and FOUND when the target failed.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
"$root/scripts/setup.sh" "$root/scripts/deps-fuzz.txt"
export TZ="${TZ:-UTC}"

if [ $# -gt 0 ]; then
  targets="$*"
else
  targets=$(cd "$root/tests/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//')
fi

build="$root/build-fuzz"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKKT_FUZZ=ON -DKKT_SANITIZE=address,undefined -DKKT_BUILD_BENCH=OFF >/dev/null
# Only the fuzz targets: the rest of the tree is built and tested with gcc.
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target $targets

runone() {
  t=$1
  corpus="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  seeds=""
  [ -d "$root/tests/fuzz/corpus/$t" ] && seeds="$root/tests/fuzz/corpus/$t"
  # shellcheck disable=SC2086
  if "$build/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" $seeds >"$build/fuzz-$t.log" 2>&1; then
    status=ok
  else
    status=FOUND
  fi
  last=$(grep -E '^#[0-9]+' "$build/fuzz-$t.log" | tail -n 1)
  runs=$(echo "$last" | sed -n 's/^#\([0-9]*\).*/\1/p')
  cov=$(echo "$last" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
  printf '%-22s %-5s runs %-12s cov %s\n' "$t" "$status" "${runs:-?}" "${cov:-?}"
  [ "$status" = ok ]
}

failed=0
pids=""
for t in $targets; do
  runone "$t" &
  pids="$pids $!"
done
for p in $pids; do
  wait "$p" || failed=1
done
if [ "$failed" -ne 0 ]; then
  echo "a fuzz target failed: see build-fuzz/fuzz-<target>.log and build-fuzz/findings/"
  exit 1
fi
echo "no findings"
