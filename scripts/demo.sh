#!/bin/sh
# The main job: builds the register and its device emulators, starts them on
# pseudo-terminals under a fresh device root, and shows the register
# answering a host client. Everything ends when the script does.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
"$here/setup.sh"
build="$repo/build"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKKT_WERROR=OFF -DKKT_SANITIZE= \
  -DKKT_BUILD_TESTS=OFF -DKKT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
bin="$build/bin"

root=$(mktemp -d /tmp/kkt-demo-XXXXXX)
export KKT_ROOT="$root"
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  echo "device root kept for inspection: $root"
}
trap cleanup EXIT INT TERM

mkdir -p "$root/dev" "$root/nv" "$root/out"
if [ -x "$bin/kkt-fs-sim" ]; then
  "$bin/kkt-fs-sim" --link "$root/dev/ttyS1" --state "$root/fs-state.bin" --quiet \
    --log "$root/fs-requests.log" 2>"$root/fs-sim.log" &
  pids="$pids $!"
fi
if [ -x "$bin/kkt-printer-sim" ]; then
  "$bin/kkt-printer-sim" --link "$root/dev/ttyS0" --out "$root/out" --paper 58 --quiet 2>"$root/printer-sim.log" &
  pids="$pids $!"
fi
"$bin/kkt-usb-sim" --root "$root" 2>"$root/usb-sim.log" &
pids="$pids $!"
sleep 0.5
"$bin/kktd" >"$root/kktd.out" &
pids="$pids $!"

host="$root/host/ttyUSB"
ctl() {
  echo "\$ kktctl $*"
  "$bin/kktctl" --port "$host" "$@" || true
  echo
}
# Wait until the link answers (start-up may print a banner first).
i=0
until "$bin/kktctl" --port "$host" --timeout 500 raw 307 >/dev/null 2>&1; do
  i=$((i + 1))
  [ $i -gt 60 ] && { echo "the register did not answer"; exit 1; }
done
ctl raw 307
ctl raw 306
ctl raw 305
# 319: the factory serial number "0000000000000012345", with the administrator's
# login (cashier 20, password 30); afterwards 305 answers the model data.
ctl raw 319 14 1E 00 00 00 30 30 30 30 30 30 30 30 30 30 30 30 30 30 31 32 33 34 35
ctl raw 305
ctl raw 259
ctl raw 0x30
ctl raw 448
ctl raw 300
# 451: print "Касса на связи" centred, emphasised, then cut (text in CP866).
ctl raw 451 00 01 00 11 8A A0 E1 E1 A0 20 AD A0 20 E1 A2 EF A7 A8
ctl --json raw 307
sleep 0.5
if ls "$root/out"/*.txt >/dev/null 2>&1; then
  for f in "$root/out"/*.txt; do echo "--- printed: $(basename "$f")"; cat "$f"; done
fi
