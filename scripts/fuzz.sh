#!/bin/sh
# Builds the fuzz targets with libFuzzer (clang, every library instrumented,
# AddressSanitizer and UBSan) and runs each for SECONDS, JOBS at a time.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (default 60 s, every target)
#   JOBS=8 (parallel targets), RUNS=N (stop a target after N executions)
# Each target works on build-fuzz/corpus/<target>, seeded from
# tests/fuzz/corpus/<target>. After the run the inputs that reach code the
# seeds do not are merged into build-fuzz/findings/<target>/new/ (candidates
# for the seed corpus); whatever crashes, hangs or leaks lands in
# build-fuzz/findings/<target>/ and becomes a seed (a regression input) once
# fixed. The last line of each log is summed up: executions, exec/s,
# coverage ("cov:"), and FOUND when the target failed.
# The runs keep no allocation stacks (a third of the time of the targets
# that allocate most); a finding run again by hand gets them back.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"

runone() {
  t=$1
  seconds=$2
  corpus="$build/corpus/$t"
  findings="$build/findings/$t"
  seeds="$root/tests/fuzz/corpus/$t"
  log="$build/fuzz-$t.log"
  mkdir -p "$corpus" "$findings" "$seeds"
  if "$build/fuzz/$t" -max_total_time="$seconds" ${RUNS:+-runs="$RUNS"} -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds" >"$log" 2>&1; then
    status=ok
  else
    status=FOUND
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  cov=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | sed -n 's/.*cov: \([0-9]*\).*/\1/p')

  # The new inputs: merged into a copy of the seeds, then whatever is not a seed.
  merged="$findings/merge.tmp"
  rm -rf "$merged" "$findings/new"
  mkdir -p "$merged" "$findings/new"
  find "$seeds" -maxdepth 1 -type f -exec cp {} "$merged"/ \;
  "$build/fuzz/$t" -merge=1 "$merged" "$corpus" >"$build/merge-$t.log" 2>&1 || true
  for f in "$merged"/*; do
    [ -f "$f" ] && [ ! -e "$seeds/$(basename "$f")" ] && mv "$f" "$findings/new/"
  done
  rm -rf "$merged"
  new=$(find "$findings/new" -type f | wc -l)

  printf '%-20s %-5s runs %-10s exec/s %-7s cov %-5s new %s\n' "$t" "$status" "${runs:-?}" \
    "${speed:-?}" "${cov:-?}" "$new"
  [ "$status" = ok ]
}

if [ "${1:-}" = --one ]; then
  runone "$2" "$3"
  exit
fi

seconds=${1:-60}
[ $# -gt 0 ] && shift
export ASAN_OPTIONS="${ASAN_OPTIONS:-malloc_context_size=0}"
"$root/scripts/setup.sh" "$root/scripts/deps-fuzz.txt"
export TZ="${TZ:-UTC}"

if [ $# -gt 0 ]; then
  targets="$*"
else
  targets=$(cd "$root/tests/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//')
fi

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKKT_FUZZ=ON -DKKT_SANITIZE=address,undefined -DKKT_BUILD_BENCH=OFF >/dev/null
# Only the fuzz targets: the rest of the tree is built and tested with gcc.
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target $targets

jobs=${JOBS:-8}
if echo "$targets" | tr ' ' '\n' | grep . |
    xargs -P "$jobs" -I{} "$0" --one {} "$seconds"; then
  echo "no findings"
else
  echo "a fuzz target failed: see build-fuzz/fuzz-<target>.log and build-fuzz/findings/"
  exit 1
fi
