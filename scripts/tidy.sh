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
# Every firmware file; of the tools, the files below (the tests are not held
# to these checks).
files=$(git ls-files '*.cpp' | grep -E \
  '^(base|platform|hostframe|printing|fiscaldata|registration|fs|archive|documents|settings|core|hostlink|kktd)/' |
  # clang-tidy 14 crashes while evaluating a few of their captions (g++ is fine).
  grep -v -x -e archive/counters.cpp -e documents/shift_docs.cpp)
# The tools' files that are already clean, so that they stay so.
files="$files
tools/bench/bench_events.cpp
tools/bench/bench_live.cpp
tools/bench/bench_roll.cpp
tools/bench/bench_state.cpp
tools/bench/web_api.cpp
tools/bench/web_commands.cpp
tools/bench/web_pages.cpp
tools/bench/web_request.cpp
tools/bench/web_switches.cpp
tools/bench/web_views.cpp
tools/fs-sim/fs_answers.cpp
tools/fs-sim/fs_checks.cpp
tools/fs-sim/fs_documents.cpp
tools/fs-sim/fs_finish.cpp
tools/fs-sim/fs_model.cpp
tools/fs-sim/fs_model_parts.cpp
tools/fs-sim/fs_totals.cpp
tools/kktctl/archive_commands.cpp
tools/kktctl/device_commands.cpp
tools/kktctl/document_commands.cpp
tools/kktctl/document_flow.cpp
tools/kktctl/service_commands.cpp
tools/kktctl/session.cpp
tools/kktctl/setting_commands.cpp"
# The compiler's own options it does not know are not its business.
# shellcheck disable=SC2086
if ! printf '%s\n' $files | xargs -P "$jobs" -n 4 "$tidy" -p "$build" --quiet \
  --extra-arg=-Wno-unknown-warning-option; then
  echo "tidy: warnings above" >&2
  exit 1
fi
echo "tidy: clean"
