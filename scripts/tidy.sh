#!/bin/sh
# The static checks of .clang-tidy on every firmware source file, a few at
# once. Needs a build's compile_commands.json.
#   scripts/tidy.sh [build dir]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$root/build-test}"
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [ -z "$tidy" ]; then
  echo "tidy: clang-tidy not installed" >&2
  exit 1
fi
jobs=$(nproc 2>/dev/null || echo 2)
cd "$root"
# The firmware's folders; the tools and tests are not held to these checks.
files=$(git ls-files '*.cpp' | grep -E \
  '^(base|platform|hostframe|printing|fiscaldata|registration|fs|archive|documents|settings|core|hostlink|kktd)/' |
  # clang-tidy 14 crashes while evaluating a few of their captions (g++ is fine).
  grep -v -x -e archive/counters.cpp -e documents/shift_docs.cpp)
# The compiler's own options it does not know are not its business.
# shellcheck disable=SC2086
if ! printf '%s\n' $files | xargs -P "$jobs" -n 4 "$tidy" -p "$build" --quiet \
  --extra-arg=-Wno-unknown-warning-option; then
  echo "tidy: warnings above" >&2
  exit 1
fi
echo "tidy: clean"
