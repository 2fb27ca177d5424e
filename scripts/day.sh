#!/bin/sh
# A whole fiscal day on a PC: builds the register and its emulators, starts
# them under a private device root and drives the day with kktctl's named
# commands, printing every document as the printer printed it.
#
#   scripts/day.sh [--keep] [--no-pictures] [--check] [--build DIR]
#
#   --keep          leave the devices and the register running afterwards
#   --no-pictures   no PNG pictures and no index.html
#   --check         also check the printed titles, totals and fiscal signs
#   --build DIR     use the programs of an existing build (no install, no build)
#
# KKT_KKTD=PROGRAM runs PROGRAM as the register instead of the build's kktd
# (scripts/arm.sh so runs the ARM kktd under an emulator).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
examples="$repo/docs/examples/day"
keep=0 pictures=1 check=0 build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) keep=1 ;;
    --no-pictures) pictures=0 ;;
    --check) check=1 ;;
    --build) build="$2"; shift ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "day.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
  shift
done

if [ -z "$build" ]; then
  "$here/setup.sh"
  build="$repo/build-day"
  log="$build/build.log"
  mkdir -p "$build"
  echo "building (Release, log in $log) ..."
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKKT_WERROR=OFF -DKKT_SANITIZE= \
    -DKKT_BUILD_TESTS=OFF -DKKT_BUILD_BENCH=OFF >"$log" 2>&1 || { tail -20 "$log"; exit 1; }
  # One progress line, rewritten as the percentages come in.
  if ! cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" 2>&1 | tee -a "$log" |
    sed -un 's/^\[ *\([0-9]*\)%\].*/\1/p' | while read -r pct; do printf '\r  %3s%%' "$pct"; done; then
    echo; tail -20 "$log"; exit 1
  fi
  [ -x "$build/bin/kktctl" ] || { echo; tail -20 "$log"; exit 1; }
  printf '\r  done \n'
fi
bin="$build/bin"

root=$(mktemp -d /tmp/kkt-day-XXXXXX)
export KKT_ROOT="$root"
out="$root/out"
mkdir -p "$root/dev" "$root/nv" "$out"
pids=""
cleanup() {
  if [ "$keep" = 0 ]; then
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

. "$here/emulators.sh"
printer_options="--baud 57600"
[ "$pictures" = 1 ] || printer_options="$printer_options --no-png"
start_emulators --log "$root/fs-requests.log"
"${KKT_KKTD:-$bin/kktd}" >"$root/kktd.out" 2>&1 &
pids="$pids $!"
port="$root/host/ttyUSB"

i=0
until "$bin/kktctl" --port "$port" --timeout 500 clock >/dev/null 2>&1; do
  i=$((i + 1))
  [ $i -gt 60 ] && { echo "the register did not answer; see $root"; exit 1; }
done

# Documents printed so far, so that each step shows only its own.
seen=0
docs_now() { ls "$out"/doc-*.txt 2>/dev/null | wc -l; }
settle() {
  # The printer writes a document at its cut; wait until none is coming.
  last=-1 n=0
  while [ "$(docs_now)" != "$last" ] || [ $n -lt 3 ]; do
    [ "$(docs_now)" = "$last" ] && n=$((n + 1)) || n=0
    last=$(docs_now)
    sleep 0.15
  done
}
settle
seen=$(docs_now)

summary="$root/summary.txt"
printf '%-4s %-28s %-10s %6s %12s %10s\n' "step" "what" "document" "FD" "fiscal sign" "total" >"$summary"
steps=0 failed=0 qrs=0
json_field() { sed -n "s/.*\"$1\":\"\{0,1\}\([^\",}]*\).*/\1/p" | head -1; }

# step TITLE EXPECTED-PRINT-TEXT kktctl-arguments...
step() {
  title="$1" expect="$2"
  shift 2
  steps=$((steps + 1))
  printf '[%2d] %-34s' "$steps" "$title"
  if reply=$("$bin/kktctl" --port "$port" --json "$@" 2>"$root/kktctl.err"); then
    echo "ok"
  else
    echo "FAILED"
    echo "     $(cat "$root/kktctl.err")"
    failed=$((failed + 1))
  fi
  settle
  fd=$(echo "$reply" | json_field fd)
  fp=$(echo "$reply" | json_field fiscal_sign)
  total=$(echo "$reply" | json_field total)
  doc=""
  now=$(docs_now)
  k=$seen
  while [ "$k" -lt "$now" ]; do
    k=$((k + 1))
    f=$(printf '%s/doc-%04d.txt' "$out" "$k")
    [ -f "$f" ] || continue
    doc=$(basename "$f" .txt)
    sed 's/^/     | /' "$f"
    echo "$doc|$title" >>"$root/order.txt"
    # The change slip under a receipt has no title, total or fiscal sign.
    if [ "$check" = 1 ] && ! { grep -q "СДАЧА" "$f" && ! grep -q "ИТОГ" "$f"; }; then
      bad=""
      [ -n "$expect" ] && ! grep -q -- "$expect" "$f" && bad="$bad title \"$expect\""
      [ -n "$fp" ] && ! grep -q "ФП $(printf '%010d' "$fp")" "$f" && bad="$bad fiscal sign $fp"
      [ -n "$total" ] && ! grep -q -- "$total" "$f" && bad="$bad total $total"
      # The QR code read back from the picture is the text the register sent.
      qr=$(sed -n 's/.*\[QR \(.*\)\].*/\1/p' "$f")
      if [ -n "$qr" ] && [ "$pictures" = 1 ]; then
        read_back=$(zbarimg --raw -q "$out/$doc.png" 2>/dev/null || true)
        [ "$read_back" = "$qr" ] || bad="$bad QR code (read \"$read_back\")"
        qrs=$((qrs + 1))
      fi
      if [ -n "$bad" ]; then
        echo "     CHECK FAILED in $doc:$bad"
        failed=$((failed + 1))
      fi
    fi
  done
  if [ "$check" = 1 ] && [ -n "$expect" ] && [ "$seen" = "$now" ]; then
    echo "     CHECK FAILED: nothing printed"
    failed=$((failed + 1))
  fi
  seen=$now
  printf '%-4s %-28s %-10s %6s %12s %10s\n' "$steps" "$title" "${doc:--}" "${fd:--}" "${fp:--}" \
    "${total:--}" >>"$summary"
}

step "factory serial number" "" serial 00000000000000012345
step "registration" "Отчет о рег." register "$examples/registration.json"
step "shift opening" "Отчет об откр. см." shift open
step "cash deposit 1000.00" "ВНЕСЕНИЕ" cash in 1000.00
step "receipt: plain items, cash" "СУММА НДС 22%" receipt "$examples/receipt-plain.json"
step "receipt: marked item, mixed" "ИТОГ" receipt "$examples/receipt-marked.json"
step "receipt: cashless, VAT rates" "СУММА НДС 22/122" receipt "$examples/receipt-cashless.json"
step "receipt: abridged" "" receipt "$examples/receipt-abridged.json"
step "refund" "ВОЗВРАТ ПРИХОДА" receipt "$examples/refund.json"
step "correction" "коррекции" correction "$examples/correction.json"
if [ "$check" = 1 ]; then
  # A receipt the register refuses at its finish (a refund beyond the cash
  # in the drawer) must be cancelled: exit 1, and the next document works.
  printf '[--] %-34s' "refused refund is cancelled"
  if echo '{"kind":"sale-refund","items":[{"name":"Шуба","price":"99999.00","vat":"22%"}]}' |
    "$bin/kktctl" --port "$port" receipt - >/dev/null 2>"$root/kktctl.err"; then
    echo "FAILED: accepted"; failed=$((failed + 1))
  elif [ $? -ne 1 ] || ! grep -q "296 .*the document was cancelled" "$root/kktctl.err"; then
    echo "FAILED"; cat "$root/kktctl.err"; failed=$((failed + 1))
  else
    echo "ok"
  fi
  settle
  seen=$(docs_now)
fi
step "cash payout 200.00" "ВЫПЛАТА" cash out 200.00
step "settlement-state report" "расч" report
step "archive printout of FD 3" "" archive 3
step "copy of FD 3" "КОПИЯ" copy 3
step "shift closing" "Отч. о закр. см." shift close
settle

echo
cat "$summary"
if [ "$pictures" = 1 ]; then
  {
    echo '<!doctype html><meta charset="utf-8"><title>A fiscal day</title>'
    echo '<style>body{font-family:sans-serif}figure{display:inline-block;vertical-align:top;margin:8px}</style>'
    echo '<h1>A fiscal day</h1>'
    while IFS='|' read -r doc what; do
      echo "<figure><img src=\"$doc.png\"><figcaption>$what ($doc)</figcaption></figure>"
    done <"$root/order.txt"
  } >"$out/index.html"
  echo
  echo "pictures: $out/doc-*.png, all in order: $out/index.html"
fi
echo "hex bytes typed: 0; logs and files: $root"
if [ "$keep" = 1 ]; then
  echo "the register keeps running: $bin/kktctl --port $port status"
  echo "stop it with: kill$pids"
fi
[ "$check" = 1 ] && [ "$pictures" = 1 ] && echo "QR codes read back from the pictures: $qrs"
[ "$failed" = 0 ] || { echo "$failed step(s) failed"; exit 1; }
