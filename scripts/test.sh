#!/bin/sh
# The whole test suite from a fresh checkout: installs what is missing, builds
# with AddressSanitizer and UBSan (warnings as errors) and runs every test,
# then builds the two-thread pieces with ThreadSanitizer and runs those, and
# last cross-builds the firmware for ARM and tests it under qemu-arm.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
"$root/scripts/setup.sh"
# ---- kkt-bench: its browser tests need a browser (tests/bench); with this
# set they fail instead of skipping when the browser is missing.
"$root/scripts/setup.sh" "$root/scripts/deps-bench.txt"
export KKT_REQUIRE_BROWSER=1
# ---- end of the kkt-bench block
# A fixed zone unless one is given: the same local times on every machine,
# loaded once instead of re-read from /etc/localtime by every thread.
export TZ="${TZ:-UTC}"

build="$root/build-test"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKKT_WERROR=ON \
  -DKKT_SANITIZE=address,undefined -DKKT_BUILD_BENCH=OFF >/dev/null
# ---- the layout of every C++ file, by the pinned clang-format (seconds)
"$root/scripts/format.sh"
cmake --build "$build" -j "$jobs"
# ---- the static checks on the firmware and the tools' clean files (a minute)
"$root/scripts/tidy.sh" "$build"
# ---- end of the static checks
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 -LE faults
# ---- the Python package for testers (python/): its own tests under pytest,
# with this build's bench.
ASAN_OPTIONS=detect_leaks=1 /usr/bin/python3 -m pytest -p no:cacheprovider "$root/python/tests" \
  --kkt-bench "$build/bin/kkt-bench"
# ---- end of the Python block
# The fault cells mostly wait out FS time-outs, so three per core still
# leave the machine idle (and at least twelve at once on a small machine);
# this keeps the matrix to a few minutes.
fjobs=$((jobs * 3))
[ "$fjobs" -lt 12 ] && fjobs=12
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$build" --output-on-failure -j "$fjobs" --timeout 300 -L faults

tbuild="$root/build-tsan"
cmake -S "$root" -B "$tbuild" -DCMAKE_BUILD_TYPE=Debug -DKKT_WERROR=ON \
  -DKKT_SANITIZE=thread -DKKT_BUILD_BENCH=OFF >/dev/null
cmake --build "$tbuild" -j "$jobs" --target kkt_thread_tests
TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir "$tbuild" --output-on-failure -j "$jobs" -L threads --timeout 300

# The register's own processor: the ARM unit tests under qemu-arm, and this
# build's emulators and tests driving the ARM kktd.
"$root/scripts/arm.sh" --host-build "$build"
echo "all tests passed"
