# Sourced by the scripts that run the register on a PC (day.sh,
# killstream.sh). start_emulators starts the FS emulator, the virtual printer
# and the USB link under the device root $root, with the programs of $bin and
# the printed documents in $out, adds their process ids to $pids and waits
# for their three lines (kktd opens its ports once, at start-up). Its
# arguments are further options of the FS emulator; $printer_options holds
# further options of the printer (words without spaces).
start_emulators() {
  "$bin/kkt-fs-sim" --link "$root/dev/ttyS1" --state "$root/fs-state.bin" --quiet "$@" \
    2>"$root/fs-sim.log" &
  pids="$pids $!"
  # shellcheck disable=SC2086
  "$bin/kkt-printer-sim" --link "$root/dev/ttyS0" --out "$out" --paper 58 --quiet \
    ${printer_options:-} 2>"$root/printer-sim.log" &
  pids="$pids $!"
  "$bin/kkt-usb-sim" --root "$root" 2>"$root/usb-sim.log" &
  pids="$pids $!"
  i=0
  until [ -e "$root/dev/ttyS0" ] && [ -e "$root/dev/ttyS1" ] && [ -e "$root/dev/ttyGS0" ]; do
    i=$((i + 1))
    [ $i -gt 100 ] && { echo "the emulators did not start; see $root/*.log"; exit 1; }
    sleep 0.1
  done
}
