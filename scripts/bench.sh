#!/bin/sh
# The register's figures in one run, not part of the test command: a Release
# build, then bench-figures (round trips next to their floors, idle CPU, RSS
# over a run of receipts, start-up, and with strace and valgrind system
# calls per byte, EEPROM bytes and instructions per receipt) and the
# stripped sizes of kktd.
#   scripts/bench.sh [receipts] [idle seconds]   (default 10000, 10)
#   scripts/bench.sh --quick                      (200 receipts, 5 s: under 3 minutes)
#   scripts/bench.sh --compare REV [--quick]      (REV's kktd and this tree's, one table)
# --compare builds REV's kktd (Release) in a temporary worktree under
# build-compare/, removed afterwards, and runs this tree's bench-figures and
# emulators against both binaries, one after the other.
set -eu
receipts=10000
idle=10
rev=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) receipts=200 idle=5 ;;
    --compare)
      [ $# -ge 2 ] || { echo "usage: $0 --compare REV [--quick]" >&2; exit 2; }
      rev=$2
      shift ;;
    *) break ;;
  esac
  shift
done
receipts=${1:-$receipts}
idle=${2:-$idle}
root=$(cd "$(dirname "$0")/.." && pwd)
# The commit to compare with is checked before anything is built, and this
# tree is named as it is now, when its kktd is built: a commit during the run
# must not rename it.
if [ -n "$rev" ]; then
  commit=$(git -C "$root" rev-parse --verify --quiet "$rev^{commit}") ||
    { echo "$0: $rev names no commit" >&2; exit 2; }
  short=$(git -C "$root" rev-parse --short "$commit")
  here="$(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD || echo ", with changes")"
fi
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
"$root/scripts/setup.sh"
export TZ="${TZ:-UTC}"

tmp=$(mktemp -d)
old="$root/build-compare"
cleanup() {
  if [ -n "$rev" ] && [ -d "$old/src" ]; then
    git -C "$root" worktree remove --force "$old/src" >/dev/null 2>&1 || true
  fi
  [ -n "$rev" ] && rm -rf "$old"
  rm -rf "$tmp"
}
trap cleanup EXIT

# Release kktd of a tree into its build folder (Warnings stay warnings here,
# as in scripts/soak.sh: GCC 12 at -O2 sees a false out-of-bounds copy in the
# archive code that the Debug build does not).
release() { # source build targets...
  src=$1 out=$2
  shift 2
  cmake -S "$src" -B "$out" -DCMAKE_BUILD_TYPE=Release -DKKT_WERROR=OFF "$@" >/dev/null
}
build="$root/build-release"
release "$root" "$build" -DKKT_BUILD_BENCH=ON
cmake --build "$build" -j "$jobs" --target kktd bench-figures >/dev/null

# The armhf kktd's stripped size, or n/a without the cross toolchain; only
# kktd is cross-built, in a folder of its own.
armSize() { # source build
  toolchain="$1/cmake/toolchain-armhf.cmake"
  if [ -f "$toolchain" ] && command -v arm-linux-gnueabihf-g++ >/dev/null 2>&1 &&
    cmake -S "$1" -B "$2" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DKKT_WERROR=OFF -DKKT_BUILD_TESTS=OFF -DKKT_BUILD_TOOLS=OFF \
      -DKKT_BUILD_BENCH=OFF >"$tmp/arm.log" 2>&1 &&
    cmake --build "$2" -j "$jobs" --target kktd >>"$tmp/arm.log" 2>&1 &&
    arm-linux-gnueabihf-strip -o "$tmp/kktd-arm" "$2/bin/kktd"; then
    echo "$(stat -c %s "$tmp/kktd-arm") bytes"
  else
    echo "n/a"
  fi
}
x86Size() { # kktd
  strip -o "$tmp/kktd-x86" "$1"
  echo "$(stat -c %s "$tmp/kktd-x86") bytes"
}

if [ -z "$rev" ]; then
  "$build/bin/bench-figures" "$receipts" "$idle"
  echo "kktd stripped size"
  echo "  x86-64  $(x86Size "$build/bin/kktd")"
  echo "  armhf   $(armSize "$root" "$root/build-bench-arm")  (goal at most 262144 bytes)"
  exit 0
fi

rm -rf "$old"
mkdir -p "$old"
git -C "$root" worktree add --force --detach "$old/src" "$commit" >/dev/null 2>&1
echo "building $short's kktd (Release)" >&2
release "$old/src" "$old/build" -DKKT_BUILD_TESTS=OFF -DKKT_BUILD_TOOLS=OFF -DKKT_BUILD_BENCH=OFF
cmake --build "$old/build" -j "$jobs" --target kktd >"$tmp/old.log" 2>&1 ||
  { tail -20 "$tmp/old.log" >&2; exit 1; }

# Each run's figures; a run that stops early leaves n/a in its column.
for side in before after; do
  if [ "$side" = before ]; then
    export KKT_KKTD="$old/build/bin/kktd"
  else
    unset KKT_KKTD
  fi
  echo "bench-figures against the $side kktd" >&2
  KKT_BENCH_TABLE="$tmp/$side.tsv" "$build/bin/bench-figures" "$receipts" "$idle" \
    >"$tmp/$side.txt" 2>"$tmp/$side.err" || {
    echo "  the $side run stopped: $(tail -1 "$tmp/$side.err")" >&2
    : >>"$tmp/$side.tsv"
  }
done
unset KKT_KKTD
printf 'kktd stripped, x86-64\t%s\t-\n' "$(x86Size "$old/build/bin/kktd")" >>"$tmp/before.tsv"
printf 'kktd stripped, x86-64\t%s\t-\n' "$(x86Size "$build/bin/kktd")" >>"$tmp/after.tsv"
printf 'kktd stripped, armhf\t%s\tat most 262144 bytes\n' \
  "$(armSize "$old/src" "$old/build-arm")" >>"$tmp/before.tsv"
printf 'kktd stripped, armhf\t%s\tat most 262144 bytes\n' \
  "$(armSize "$root" "$root/build-bench-arm")" >>"$tmp/after.tsv"

cat "$tmp/after.txt"
echo
echo "before: $short; after: this tree ($here); $receipts receipts, $idle s idle"
# The after run names every figure; the goal is the after run's.
awk -F '\t' '
  NR == FNR { before[$1] = $2; next }
  { rows[++n] = $1; after[$1] = $2; goal[$1] = $3 }
  END {
    fmt = "%-40s | %-32s | %-32s | %s\n"
    printf fmt, "figure", "before", "after", "floor/goal"
    for (i = 1; i <= n; i++) {
      f = rows[i]
      printf fmt, f, (f in before ? before[f] : "n/a"), after[f], goal[f]
    }
  }' "$tmp/before.tsv" "$tmp/after.tsv"
