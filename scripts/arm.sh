#!/bin/sh
# The firmware on the register's own processor (32-bit ARM, hard float):
# installs the cross compiler and qemu-user when missing, cross-builds kktd
# and its unit tests (Release, warnings as errors), runs the unit tests under
# qemu-arm, then runs the ARM kktd under qemu against this machine's FS
# emulator, virtual printer and USB link: the host protocol's examples
# through the host library and the fiscal day through kktctl.
#
#   scripts/arm.sh [--host-build DIR] [--integration]
#
#   --host-build DIR  a PC build with its tests whose emulators, kktctl and
#                     tests drive the ARM kktd (default: build-arm-host,
#                     configured and built here)
#   --integration     run every integration test of the PC build against the
#                     ARM kktd instead (a few minutes)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
host="" integration=0
while [ $# -gt 0 ]; do
  case "$1" in
    --host-build) host="$2"; shift ;;
    --integration) integration=1 ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "arm.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
  shift
done
"$here/setup.sh" "$here/deps-arm.txt"
export TZ="${TZ:-UTC}"
started=$(date +%s)

arm="$root/build-arm"
cmake -S "$root" -B "$arm" --toolchain "$root/cmake/toolchain-armhf.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKKT_WERROR=ON -DKKT_BUILD_BENCH=OFF >/dev/null
cmake --build "$arm" -j "$jobs"
arm-linux-gnueabihf-strip -o "$arm/kktd.stripped" "$arm/bin/kktd"
# Each test is its own qemu process and mostly waits on ptys: two per core.
ctest --test-dir "$arm" --output-on-failure -j $((jobs * 2)) --timeout 300

if [ -z "$host" ]; then
  host="$root/build-arm-host"
  cmake -S "$root" -B "$host" -DCMAKE_BUILD_TYPE=Release -DKKT_WERROR=ON \
    -DKKT_BUILD_BENCH=OFF >/dev/null
  if [ "$integration" = 1 ]; then
    cmake --build "$host" -j "$jobs"
  else
    cmake --build "$host" -j "$jobs" --target protocol_reference kktctl kkt-fs-sim \
      kkt-printer-sim kkt-usb-sim
  fi
fi
host=$(cd "$host" && pwd)

# The PC build's tests and day.sh start this in place of their own kktd.
export KKT_KKTD="$arm/bin/kktd-emulated"
if [ "$integration" = 1 ]; then
  ctest --test-dir "$host" --output-on-failure -j "$jobs" --timeout 300 -L integration
else
  # Both side by side: each has its own device root and emulators.
  "$here/day.sh" --build "$host" --check >"$arm/day.log" 2>&1 &
  day=$!
  failed=0
  ctest --test-dir "$host" --output-on-failure --timeout 300 \
    -R '^protocol_reference\.ProtocolReference\.ExamplesRunInOrderOnAFreshRegister$' || failed=1
  if wait "$day"; then
    echo "the fiscal day on the ARM kktd: $(grep -c '^\[[ 0-9]*\].* ok$' "$arm/day.log") steps ok"
  else
    cat "$arm/day.log"
    echo "the fiscal day on the ARM kktd failed (log: $arm/day.log)"
    failed=1
  fi
  [ "$failed" = 0 ] || exit 1
fi
echo "ARM kktd: $(stat -c %s "$arm/kktd.stripped") bytes stripped"
echo "ARM step: $(($(date +%s) - started)) s"
