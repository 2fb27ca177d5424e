#!/bin/sh
# A soak run, not part of the test command: a Release build, then 10 000
# receipts through the host link against the FS emulator while kktd's
# memory, descriptors and threads are sampled every 500 receipts.
#   scripts/soak.sh [receipts] [every]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
export TZ="${TZ:-UTC}"
# Warnings stay warnings here: GCC 12 at -O2 sees a false out-of-bounds
# copy in the archive code that the Debug build does not.
build="$root/build-release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKKT_WERROR=OFF \
  -DKKT_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target kktd bench-soak
"$build/bin/bench-soak" "${1:-10000}" "${2:-500}"
