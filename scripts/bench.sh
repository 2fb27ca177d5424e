#!/bin/sh
# The register's figures in one run, not part of the test command: a Release
# build, then bench-figures (round trips next to their floors, idle CPU, RSS
# over a run of receipts, start-up) and the stripped sizes of kktd.
#   scripts/bench.sh [receipts] [idle seconds]   (default 10000, 10)
#   scripts/bench.sh --quick                      (200 receipts, 5 s: under 3 minutes)
set -eu
receipts=10000
idle=10
if [ "${1:-}" = "--quick" ]; then
  receipts=200
  idle=5
  shift
fi
receipts=${1:-$receipts}
idle=${2:-$idle}
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
"$root/scripts/setup.sh"
export TZ="${TZ:-UTC}"
# Warnings stay warnings here, as in scripts/soak.sh: GCC 12 at -O2 sees a
# false out-of-bounds copy in the archive code that the Debug build does not.
build="$root/build-release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKKT_WERROR=OFF \
  -DKKT_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target kktd bench-figures >/dev/null
"$build/bin/bench-figures" "$receipts" "$idle"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
strip -o "$tmp/kktd" "$build/bin/kktd"
echo "kktd stripped size"
echo "  x86-64  $(stat -c %s "$tmp/kktd") bytes"
arm="n/a"
# The ARM build comes with its toolchain file and scripts/arm.sh; only kktd
# is cross-built here, in a folder of its own.
toolchain="$root/cmake/toolchain-armhf.cmake"
if [ -x "$root/scripts/arm.sh" ] && [ -f "$toolchain" ] &&
  command -v arm-linux-gnueabihf-g++ >/dev/null 2>&1; then
  abuild="$root/build-bench-arm"
  if cmake -S "$root" -B "$abuild" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DKKT_WERROR=OFF -DKKT_BUILD_TESTS=OFF -DKKT_BUILD_TOOLS=OFF \
    -DKKT_BUILD_BENCH=OFF >"$tmp/arm.log" 2>&1 &&
    cmake --build "$abuild" -j "$jobs" --target kktd >>"$tmp/arm.log" 2>&1 &&
    arm-linux-gnueabihf-strip -o "$tmp/kktd-arm" "$abuild/bin/kktd"; then
    arm="$(stat -c %s "$tmp/kktd-arm") bytes"
  fi
fi
echo "  armhf   $arm  (goal at most 262144 bytes)"
