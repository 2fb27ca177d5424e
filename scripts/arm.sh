#!/bin/sh
# The firmware on the register's own processor (32-bit ARM, hard float):
# installs the cross compiler and qemu-user when missing, cross-builds kktd
# and its unit tests (Release, warnings as errors), runs the unit tests under
# qemu-arm, then runs the ARM kktd under qemu against this machine's FS
# emulator, virtual printer and USB link: the host protocol's examples
# and the board tests (command line, configuration, log, watchdog) through
# the host library. Then it builds the Debian packages (scripts/package.sh),
# checks their files and control fields, unpacks the armhf one, verifies its
# units and runs its kktd under qemu, with a configuration file that names
# the emulators' ptys, through the fiscal day (kktctl).
#
#   scripts/arm.sh [--host-build DIR] [--integration]
#
#   --host-build DIR  a PC build with its tests whose emulators, kktctl and
#                     tests drive the ARM kktd (default: build-arm-host,
#                     configured and built here)
#   --integration     run every integration test of the PC build against the
#                     ARM kktd instead (a few minutes); no packages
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
    cmake --build "$host" -j "$jobs" --target protocol_reference integration_board kktctl \
      kkt-fs-sim kkt-printer-sim kkt-usb-sim
  fi
fi
host=$(cd "$host" && pwd)

# The PC build's tests and day.sh start this in place of their own kktd.
export KKT_KKTD="$arm/bin/kktd-emulated"
if [ "$integration" = 1 ]; then
  ctest --test-dir "$host" --output-on-failure -j "$jobs" --timeout 300 -L integration
else
  "$here/package.sh" --armhf-build "$arm" --out "$root/dist" >"$arm/package.log" 2>&1 ||
    { cat "$arm/package.log"; echo "the packages did not build"; exit 1; }
  version=$(sed -n 's/^project(kkt VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
  failed=0
  pkgroot=$(mktemp -d /tmp/kkt-package-XXXXXX)
  trap 'rm -rf "$pkgroot"' EXIT
  # What each package holds, and the fields dpkg relies on.
  for arch in armhf amd64; do
    deb="$root/dist/kktd_${version}-1_${arch}.deb"
    contents=$(dpkg-deb --contents "$deb")
    fields=$(dpkg-deb --field "$deb")
    got=$(echo "$contents" | awk '{print $6}' | grep -v '/$' | sort | tr '\n' ' ')
    want="./etc/kkt/kktd.conf ./etc/kkt/usb-gadget.conf ./usr/lib/systemd/system/kkt-usb-gadget.service ./usr/lib/systemd/system/kktd.service ./usr/sbin/kkt-usb-gadget ./usr/sbin/kktd ./usr/share/doc/kktd/board.md ./usr/share/man/man8/kktd.8.gz "
    [ "$got" = "$want" ] || { echo "$deb holds: $got"; failed=1; }
    echo "$contents" | grep -q ' \./nv/$' || { echo "$deb: no /nv"; failed=1; }
    for field in "Package: kktd" "Version: $version-1" "Architecture: $arch"; do
      echo "$fields" | grep -qx "$field" || { echo "$deb: no \"$field\""; failed=1; }
    done
    depends=$(echo "$fields" | sed -n 's/^Depends: //p')
    echo "$depends" | grep -Eq '(^|, )libc6 \(>= [0-9.]+\)(,|$)' &&
      echo "$depends" | grep -Eq '(^|, )libstdc\+\+6 \(>= [0-9.]+\)(,|$)' ||
      { echo "$deb: Depends: $depends"; failed=1; }
    mkdir "$pkgroot/$arch-control"
    dpkg-deb --control "$deb" "$pkgroot/$arch-control"
    [ "$(cat "$pkgroot/$arch-control/conffiles")" = "$(printf '/etc/kkt/kktd.conf\n/etc/kkt/usb-gadget.conf')" ] ||
      { echo "$deb: conffiles: $(cat "$pkgroot/$arch-control/conffiles")"; failed=1; }
  done

  # The armhf package as the board gets it: its units pass systemd's check
  # (beside this machine's own units, which they refer to) ...
  unpacked="$pkgroot/root"
  dpkg -x "$root/dist/kktd_${version}-1_armhf.deb" "$unpacked"
  file -b "$unpacked/usr/sbin/kktd" | grep -q 'ARM, EABI5' || { echo "not an ARM kktd"; failed=1; }
  cp -rn /usr/lib/systemd/system/. "$unpacked/usr/lib/systemd/system/"
  verify=$(systemd-analyze verify --man=no --root="$unpacked" kktd.service kkt-usb-gadget.service 2>&1) &&
    [ -z "$verify" ] || { echo "systemd-analyze verify: $verify"; failed=1; }
  # ... and its kktd, under qemu, with a configuration file that names the
  # ptys behind the emulators' links, runs the fiscal day.
  kktlog="$arm/packaged-kktd.log"
  rm -f "$kktlog"
  cat >"$pkgroot/kktd" <<EOS
#!/bin/sh
conf="\$KKT_ROOT/kktd-packaged.conf"
cat >"\$conf" <<EOC
host_port = \$(readlink -f "\$KKT_ROOT/dev/ttyGS0")
fs_port = \$(readlink -f "\$KKT_ROOT/dev/ttyS1")
printer_port = \$(readlink -f "\$KKT_ROOT/dev/ttyS0")
nv_dir = \$KKT_ROOT/nv
log_level = debug
EOC
exec qemu-arm -L /usr/arm-linux-gnueabihf "$unpacked/usr/sbin/kktd" --config "\$conf" --log-stderr "\$@" 2>>"$kktlog"
EOS
  chmod +x "$pkgroot/kktd"
  KKT_KKTD="$pkgroot/kktd" "$here/day.sh" --build "$host" --check --no-pictures >"$arm/day.log" 2>&1 &
  day=$!
  ctest --test-dir "$host" --output-on-failure --timeout 300 \
    -R '^(protocol_reference\.ProtocolReference\.ExamplesRunInOrderOnAFreshRegister|integration_board\..*)$' ||
    failed=1
  if wait "$day" && grep -q '^kktd info: start-up done' "$kktlog" &&
    grep -q '^kktd info: port /dev/pts/[0-9]* open at 115200 baud' "$kktlog" &&
    grep -q '^kktd debug: host command ' "$kktlog"; then
    echo "the fiscal day on the packaged ARM kktd: $(grep -c '^\[[ 0-9]*\].* ok$' "$arm/day.log") steps ok, $(grep -c '^kktd debug: host command ' "$kktlog") host commands logged"
  else
    cat "$arm/day.log"
    tail -20 "$kktlog"
    echo "the fiscal day on the packaged ARM kktd failed (logs: $arm/day.log, $kktlog)"
    failed=1
  fi
  [ "$failed" = 0 ] || exit 1
  for deb in "$root"/dist/kktd_"${version}"-1_*.deb; do
    echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"
  done
fi
echo "ARM kktd: $(stat -c %s "$arm/kktd.stripped") bytes stripped"
echo "ARM step: $(($(date +%s) - started)) s"
