#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the macOS programs with zig c++ and checks what can be checked
# without a Mac: Mach-O for the architecture, signed on arm64 (which runs
# nothing unsigned), and linked to the system library alone.
#   check-macos.sh arm64|x86_64
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:?usage: check-macos.sh arm64|x86_64}
cmake --workflow --preset "macos-$arch"
for program in build/macos-"$arch"/{Sorvane,tests/core_test,tests/cli_test}; do
  file -b "$program" | grep -q "^Mach-O 64-bit $arch executable" ||
    { echo "$program: not a Mach-O $arch program"; exit 1; }
  [ "$arch" != arm64 ] ||
    llvm-objdump --macho --private-headers "$program" | grep -q 'cmd LC_CODE_SIGNATURE' ||
    { echo "$program: not signed"; exit 1; }
  libraries=$(llvm-objdump --macho --dylibs-used "$program" | awk 'NR > 1 { print $1 }')
  [ "$libraries" = /usr/lib/libSystem.B.dylib ] ||
    { echo "$program links to: $libraries"; exit 1; }
done
echo "macOS $arch: Mach-O programs linked to libSystem alone"
