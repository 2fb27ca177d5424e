#!/bin/sh
# Installs the host library of BUILD into a fresh prefix and builds the
# integrators' example against the installed package.
#   install_example.sh BUILD SOURCE [LINKER-FLAGS]
set -eu
build="$1" source="$2" flags="${3:-}"
prefix=$(mktemp -d /tmp/kkthost-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/lib/cmake/kkthost/kkthostConfig.cmake" -o -f "$prefix/lib64/cmake/kkthost/kkthostConfig.cmake"
cmake -S "$source/docs/examples/host" -B "$prefix/example" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror"
cmake --build "$prefix/example"
test -x "$prefix/example/sell"
