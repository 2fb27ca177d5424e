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
  core/document_flows.cpp \
  core/document_steps.cpp \
  core/documents_worker.cpp \
  core/finish_settlement.cpp \
  core/fs_service_worker.cpp \
  core/receipt_data.cpp \
  core/registration_flow.cpp \
  core/shift_cash.cpp \
  documents/base_doc.cpp \
  documents/doc_factory.cpp \
  documents/receipt_docs.cpp \
  documents/registration_docs.cpp \
  fiscaldata/receipt_operation.cpp \
  printing/text_blocks.cpp
echo "tidy: clean"
