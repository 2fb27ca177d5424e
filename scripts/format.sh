#!/bin/sh
# The layout check: every C++ file of the tree as .clang-format lays it out,
# by clang-format 14 alone (another version lays some lines out otherwise, so
# the check would flip with the machine).
#   scripts/format.sh          check, listing the files that differ
#   scripts/format.sh --fix    lay the files out in place
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
fmt=$(command -v clang-format-14 || true)
if [ -z "$fmt" ]; then
  echo "format: clang-format-14 not installed" >&2
  exit 1
fi
cd "$root"
files=$(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  # shellcheck disable=SC2086
  "$fmt" -i $files
  exit 0
fi
bad=0
for f in $files; do
  if ! "$fmt" --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "format: $f differs (scripts/format.sh --fix)" >&2
    bad=1
  fi
done
[ "$bad" -eq 0 ] && echo "format: clean"
exit "$bad"
