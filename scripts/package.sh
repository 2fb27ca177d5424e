#!/bin/sh
# The register's Debian packages, into dist/: kktd_VERSION-1_armhf.deb
# (cross-built for the board) and kktd_VERSION-1_amd64.deb (a PC with a real
# FS and printer, or a test bench). Each holds kktd, its configuration file
# (a conffile), the USB gadget script with its settings (a conffile), the two
# systemd units and the manual page; it depends on the C and C++ runtime
# libraries at least as new as those it was built against.
#
#   scripts/package.sh [--arch armhf|amd64|all] [--armhf-build DIR] [--amd64-build DIR]
#                      [--out DIR]
#
#   --arch         which packages (default: all)
#   --armhf-build  an existing ARM build to package (scripts/arm.sh's build-arm);
#                  default build-pkg-armhf, configured and built here
#   --amd64-build  the same for the PC (default build-pkg-amd64)
#   --out          where the packages go (default dist)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
arches="armhf amd64" out="$root/dist" armhf_build="" amd64_build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) case "$2" in all) arches="armhf amd64" ;; armhf|amd64) arches="$2" ;;
              *) echo "package.sh: no architecture $2" >&2; exit 2 ;; esac; shift ;;
    --armhf-build) armhf_build="$2"; shift ;;
    --amd64-build) amd64_build="$2"; shift ;;
    --out) out="$2"; shift ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
  shift
done
"$here/setup.sh" "$here/deps-arm.txt"
mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(sed -n 's/^project(kkt VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
revision=1

# The upstream part of an installed package's version: 2.36-8cross1 -> 2.36.
upstream() {
  v=$(dpkg-query -W -f='${Version}' "$1")
  v=${v#*:}
  echo "${v%-*}"
}

# Depends: one package per library kktd needs, at the version built against.
depends() {
  arch=$1 binary=$2 suffix=""
  [ "$arch" = armhf ] && suffix="-armhf-cross"
  deps=""
  for lib in $(LC_ALL=C readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    case "$lib" in
      libc.so.6|libm.so.6|libpthread.so.0|ld-linux*) pkg=libc6 ;;
      libstdc++.so.6) pkg=libstdc++6 ;;
      libgcc_s.so.1) pkg=libgcc-s1 ;;
      *) echo "package.sh: kktd needs $lib, which has no package here" >&2; exit 1 ;;
    esac
    entry="$pkg (>= $(upstream "$pkg$suffix"))"
    case ", $deps, " in *", $entry, "*) ;; *) deps="${deps:+$deps, }$entry" ;; esac
  done
  echo "$deps"
}

build() {
  arch=$1 dir=$2
  set -- -DCMAKE_BUILD_TYPE=Release -DKKT_WERROR=ON -DKKT_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr
  [ "$arch" = armhf ] && set -- "$@" --toolchain "$root/cmake/toolchain-armhf.cmake"
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    # Only the firmware: no tools, no tests.
    set -- "$@" -DKKT_BUILD_TESTS=OFF -DKKT_BUILD_TOOLS=OFF
  fi
  cmake -S "$root" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target kktd
}

package() {
  arch=$1 dir=$2
  build "$arch" "$dir"
  stage=$(mktemp -d)
  chmod 755 "$stage"
  trap 'rm -rf "$stage"' EXIT
  DESTDIR="$stage" cmake --install "$dir" --component kktd --strip >/dev/null
  gzip -9n "$stage/usr/share/man/man8/kktd.8"
  mkdir -p "$stage/usr/share/doc/kktd"
  cp "$root/docs/board.md" "$stage/usr/share/doc/kktd/board.md"
  mkdir "$stage/DEBIAN"
  cp "$root/packaging/debian/postinst" "$root/packaging/debian/prerm" \
    "$root/packaging/debian/postrm" "$stage/DEBIAN/"
  (cd "$stage" && find etc -type f | sed 's|^|/|' | sort) >"$stage/DEBIAN/conffiles"
  (cd "$stage" && find usr -type f -exec md5sum {} + | sort -k 2) >"$stage/DEBIAN/md5sums"
  cat >"$stage/DEBIAN/control" <<EOC
Package: kktd
Version: $version-$revision
Architecture: $arch
Maintainer: kkt developers <kkt@localhost>
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $(depends "$arch" "$stage/usr/sbin/kktd")
Section: misc
Priority: optional
Description: cash register firmware
 kktd runs the cash register: it serves the point-of-sale host over a USB
 serial gadget, forms fiscal documents with the fiscal storage on a serial
 port and prints them on an ESC/POS printer. With a systemd unit (notify,
 watchdog, sandboxed) and the USB gadget set-up.
EOC
  deb="$out/kktd_${version}-${revision}_${arch}.deb"
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
  rm -rf "$stage"
  trap - EXIT
  echo "$deb: $(stat -c %s "$deb") bytes"
}

for arch in $arches; do
  case "$arch" in
    armhf) package armhf "${armhf_build:-$root/build-pkg-armhf}" ;;
    amd64)
      # Built natively: the PC package is for a machine like this one.
      [ "$(dpkg --print-architecture)" = amd64 ] ||
        { echo "package.sh: an amd64 package needs an amd64 machine" >&2; exit 1; }
      package amd64 "${amd64_build:-$root/build-pkg-amd64}" ;;
  esac
done
