#!/bin/sh
# A kill -9 stream, not part of the test command: the register runs a stream
# of receipts, cash moves and configuration writes against the FS emulator
# and the virtual printer, and is killed with SIGKILL at random moments and
# started again, N times. At the end:
#   - every document the FS signed was printed once in full, or else printed
#     again under the reprint caption (and never twice unmarked);
#   - the cash in the drawer equals the cash of the signed receipts plus the
#     deposits minus the payouts whose vouchers printed (each move's amount
#     is unique, so vouchers printed again count once);
#   - the printer setting in force is the last one the register confirmed,
#     or one it was writing when it was killed.
#
#   scripts/killstream.sh [--kills N] [--window MS] [--seed S] [--build DIR] [--keep]
#
#   --kills N     kills (default 100)
#   --window MS   a kill comes 1 to MS ms after its operation starts (default 700)
#   --seed S      seed of the random moments and operations (default: the time)
#   --build DIR   use the programs of an existing build (else a Release build)
#   --keep        keep the device root afterwards (always kept on failure)
#
# KKT_KKTD=PROGRAM runs PROGRAM as the register instead of the build's kktd.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
examples="$repo/docs/examples/day"
kills=100 window=700 seed=$(date +%s) build="" keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --kills) kills="$2"; shift ;;
    --window) window="$2"; shift ;;
    --seed) seed="$2"; shift ;;
    --build) build="$2"; shift ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "killstream.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
  shift
done
export TZ="${TZ:-UTC}"

if [ -z "$build" ]; then
  build="$repo/build-release"
  echo "building (Release) in $build ..."
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKKT_WERROR=OFF -DKKT_SANITIZE= \
    -DKKT_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" \
    --target kktd kktctl kkt-fs-sim kkt-printer-sim kkt-usb-sim >/dev/null
fi
bin="$build/bin"

root=$(mktemp -d /tmp/kkt-kills-XXXXXX)
export KKT_ROOT="$root"
out="$root/out"
mkdir -p "$root/dev" "$root/nv" "$out"
pids="" kpid=""
cleanup() {
  [ -n "$kpid" ] && kill -9 "$kpid" 2>/dev/null || true
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

. "$here/emulators.sh"
printer_options="--no-png"
start_emulators
port="$root/host/ttyUSB"
ctl() { "$bin/kktctl" --port "$port" "$@"; }

docs_now() { ls "$out" | grep -c '^doc-.*\.txt$' || true; }
settle() {
  # The printer writes a document at its cut; wait until none is coming.
  last=-1 n=0
  while [ "$(docs_now)" != "$last" ] || [ $n -lt 3 ]; do
    [ "$(docs_now)" = "$last" ] && n=$((n + 1)) || n=0
    last=$(docs_now)
    sleep 0.15
  done
}
start_kktd() {
  "${KKT_KKTD:-$bin/kktd}" >>"$root/kktd.out" 2>&1 &
  kpid=$!
  i=0
  until ctl --timeout 500 clock >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -gt 120 ] && { echo "the register did not come up; see $root"; keep=1; exit 1; }
  done
  settle
}
start_kktd

need() { "$@" >/dev/null 2>>"$root/setup.err" || { echo "set-up failed: $*"; cat "$root/setup.err"; exit 1; }; }
need ctl serial 00000000000000012345
need ctl register "$examples/registration.json"
need ctl shift open
need ctl cash in 5000.00
settle

# The stream, drawn once from the seed: per kill an operation and the
# moment (ms after it starts) of the kill, and between kills one to three
# operations that run to the end.
plan="$root/plan.txt"
awk -v seed="$seed" -v kills="$kills" -v window="$window" 'BEGIN {
  srand(seed)
  for (k = 1; k <= kills; k++) {
    n = 1 + int(rand() * 3)
    for (j = 0; j < n; j++) printf "%d 0\n", int(rand() * 4)
    printf "%d %d\n", int(rand() * 4), 1 + int(rand() * window)
  }
}' >"$plan"

receipts=0 cash_ins=0 cash_outs=0 writes=0 failed_ops=0 seq=0
told_setting="" tried_settings=""
op() {
  # op KIND: runs one operation with an amount no other operation has.
  seq=$((seq + 1))
  cents=$(printf '%d.%02d' $((1 + seq / 100)) $((seq % 100)))
  case "$1" in
    0) receipts=$((receipts + 1))
       printf '{"kind":"sale","items":[{"name":"Item %d","price":"%s","vat":"20%%"}],"payments":{"cash":"%s"}}\n' \
         "$seq" "$cents" "$cents" | ctl --timeout 4000 receipt - ;;
    1) cash_ins=$((cash_ins + 1)); ctl --timeout 4000 cash in "$cents" ;;
    2) cash_outs=$((cash_outs + 1)); ctl --timeout 4000 cash out "$cents" ;;
    3) writes=$((writes + 1))
       value=$(printf '%02x000000' $((seq % 256)))
       tried_settings="$tried_settings $value"
       if ctl --timeout 4000 printer-setting write 2 "0x$value"; then
         told_setting=$value tried_settings=""
       fi ;;
  esac
}

kill_ms_total=0
k=0
while read -r kind at; do
  if [ "$at" = 0 ]; then
    if ! op "$kind" >/dev/null 2>>"$root/ops.err"; then
      failed_ops=$((failed_ops + 1))
      echo "  (operation $kind, number $seq, after kill $k)" >>"$root/ops.err"
    fi
    continue
  fi
  k=$((k + 1))
  ( op "$kind" >/dev/null 2>&1 ) &
  opid=$!
  sleep "$(printf '0.%03d' "$at")"
  kill -9 "$kpid" 2>/dev/null || true
  wait "$kpid" 2>/dev/null || true
  wait "$opid" 2>/dev/null || true
  # The subshell's counters are lost: count what it was.
  case "$kind" in
    0) receipts=$((receipts + 1)) ;;
    1) cash_ins=$((cash_ins + 1)) ;;
    2) cash_outs=$((cash_outs + 1)) ;;
    3) writes=$((writes + 1))
       tried_settings="$tried_settings $(printf '%02x000000' $(((seq + 1) % 256)))" ;;
  esac
  seq=$((seq + 1))
  start_kktd
  printf '\r  kills %3d/%d' "$k" "$kills"
done <"$plan"
echo
settle

# ---- checks
fail=0
status=$(ctl --json status)
last_fd=$(echo "$status" | sed -n 's/.*"last_fd":\([0-9]*\).*/\1/p')
drawer=$(echo "$status" | sed -n 's/.*"in_drawer":"\([-0-9.]*\)".*/\1/p')
caption="ПОВТОРНАЯ ПЕЧАТЬ"

# Printed documents by FD number: unmarked prints, reprints, receipt total.
index="$root/printed.txt"
for f in "$out"/doc-*.txt; do
  fd=$(sed -n 's/^.*ФД \([0-9][0-9]*\).*$/\1/p' "$f" | head -1)
  [ -n "$fd" ] || continue
  marked=0
  grep -q "$caption" "$f" && marked=1
  total=$(sed -n 's/^ИТОГ *\([0-9.]*\).*$/\1/p' "$f" | head -1)
  echo "$fd $marked ${total:--} $(basename "$f")"
done | sort -n >"$index"

unprinted=0 twice=0 reprinted=0 receipt_cash=0
fd=1
while [ "$fd" -le "$last_fd" ]; do
  plain=$(awk -v fd="$fd" '$1 == fd && $2 == 0' "$index" | wc -l)
  again=$(awk -v fd="$fd" '$1 == fd && $2 == 1' "$index" | wc -l)
  if [ "$plain" -eq 0 ] && [ "$again" -eq 0 ]; then
    echo "FD $fd signed, never printed"; unprinted=$((unprinted + 1))
  fi
  [ "$plain" -gt 1 ] && { echo "FD $fd printed $plain times unmarked"; twice=$((twice + 1)); }
  [ "$again" -gt 0 ] && reprinted=$((reprinted + 1))
  fd=$((fd + 1))
done
receipt_cash=$(awk '$3 != "-" && !seen[$1]++ { s += $3 * 100 } END { printf "%d", s + 0 }' "$index")

# Vouchers: each printed move once by its amount.
vouchers=$(for f in "$out"/doc-*.txt; do
  kind=""
  grep -q "ВНЕСЕНИЕ" "$f" && kind=in
  grep -q "ВЫПЛАТА" "$f" && kind=out
  [ -n "$kind" ] || continue
  sum=$(sed -n 's/^СУММА *\([0-9.]*\).*$/\1/p' "$f" | head -1)
  marked=0
  grep -q "$caption" "$f" && marked=1
  echo "$kind $sum $marked"
done)
moves=$(echo "$vouchers" | awk 'NF && !seen[$1 " " $2]++ { s += ($1 == "in" ? 1 : -1) * $2 * 100 } END { printf "%d", s + 0 }')
voucher_reprints=$(echo "$vouchers" | awk 'NF && $3 == 1' | wc -l)
voucher_twice=$(echo "$vouchers" | awk 'NF && $3 == 0 { n[$1 " " $2]++ } END { c = 0; for (k in n) if (n[k] > 1) c++; print c }')
expected=$((receipt_cash + moves))
got=$(echo "$drawer" | awk '{ printf "%d", $1 * 100 + ($1 < 0 ? -0.5 : 0.5) }')
[ "$got" = "$expected" ] || { echo "drawer $drawer, the documents and vouchers imply $expected kopecks"; fail=1; }
[ "$unprinted" = 0 ] && [ "$twice" = 0 ] && [ "$voucher_twice" = 0 ] || fail=1

in_force=$(ctl --json printer-setting read 2 | sed -n 's/.*"hex":"\([^"]*\)".*/\1/p' | tr 'A-F' 'a-f')
setting_ok=1
if [ -z "$in_force" ]; then
  setting_ok=0; fail=1
elif [ -n "$told_setting" ] && [ "$in_force" != "$told_setting" ]; then
  case " $tried_settings " in
    *" $in_force "*) ;;
    *) setting_ok=0; fail=1 ;;
  esac
fi

echo "seed $seed, window $window ms: $k kills; operations: $receipts receipts, $cash_ins deposits, $cash_outs payouts,"
echo "  $writes printer-setting writes; $failed_ops operations not killed yet refused (see ops.err)"
echo "FS documents signed: $last_fd; unprinted: $unprinted; printed twice unmarked: $twice;"
echo "  printed again under the caption: $reprinted documents, $voucher_reprints vouchers;"
echo "  vouchers printed twice unmarked: $voucher_twice"
echo "drawer $drawer = receipts' cash $(awk -v c="$receipt_cash" 'BEGIN{printf "%.2f", c/100}') + cash moves $(awk -v c="$moves" 'BEGIN{printf "%.2f", c/100}'): $([ "$got" = "$expected" ] && echo yes || echo NO)"
echo "printer setting in force ${in_force:-?}, last confirmed ${told_setting:--}: $([ "$setting_ok" = 1 ] && echo consistent || echo NOT consistent)"
if [ "$fail" = 0 ] && [ "$keep" = 0 ]; then
  rm -rf "$root"
else
  echo "files: $root"
fi
exit "$fail"
