#!/bin/sh
# The static checks of .clang-tidy on the files of the list below: the ones
# already clean, so that they stay so (a file joins once its warnings are
# gone). Needs a build's compile_commands.json.
#   scripts/tidy.sh [build dir]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$root/build-test}"
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [ -z "$tidy" ]; then
  echo "tidy: clang-tidy not installed" >&2
  exit 1
fi
cd "$root"
# The compiler's own options it does not know are not its business.
"$tidy" -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option \
  base/result_codes.cpp \
  core/command_codes.cpp \
  core/document_steps.cpp \
  core/finish_settlement.cpp \
  core/shift_cash.cpp \
  documents/doc_factory.cpp \
  printing/text_blocks.cpp \
  tools/bench/bench_events.cpp \
  tools/bench/bench_live.cpp \
  tools/bench/bench_roll.cpp \
  tools/bench/bench_state.cpp \
  tools/bench/web_api.cpp \
  tools/bench/web_commands.cpp \
  tools/bench/web_pages.cpp \
  tools/bench/web_request.cpp \
  tools/bench/web_switches.cpp \
  tools/bench/web_views.cpp \
  tools/fs-sim/fs_answers.cpp \
  tools/fs-sim/fs_checks.cpp \
  tools/fs-sim/fs_documents.cpp \
  tools/fs-sim/fs_finish.cpp \
  tools/fs-sim/fs_model.cpp \
  tools/fs-sim/fs_model_parts.cpp \
  tools/fs-sim/fs_totals.cpp \
  tools/kktctl/archive_commands.cpp \
  tools/kktctl/device_commands.cpp \
  tools/kktctl/document_commands.cpp \
  tools/kktctl/document_flow.cpp \
  tools/kktctl/service_commands.cpp \
  tools/kktctl/session.cpp \
  tools/kktctl/setting_commands.cpp
echo "tidy: clean"
