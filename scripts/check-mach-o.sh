#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks what can be checked of macOS programs without a Mac: each holds a
# Mach-O program for every architecture named, the arm64 one signed (arm64
# macOS runs nothing unsigned), each linked to the system library alone.
#   check-mach-o.sh "ARCH..." PROGRAM...
set -euo pipefail
archs=${1:?usage: check-mach-o.sh "arm64 x86_64" PROGRAM...}
shift
[ $# -gt 0 ] || { echo "check-mach-o.sh: no program named" >&2; exit 2; }
lipo=$(command -v llvm-lipo || command -v llvm-lipo-14)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
wanted=$(echo "$archs" | xargs -n 1 | sort | xargs)
for program in "$@"; do
  found=$("$lipo" -archs "$program" | xargs -n 1 | sort | xargs)
  [ "$found" = "$wanted" ] || { echo "$program holds: $found, not $wanted"; exit 1; }
  for arch in $archs; do
    # A universal program is checked one slice at a time.
    slice=$program
    if [ "$wanted" != "$arch" ]; then
      slice=$work/$arch
      "$lipo" -thin "$arch" "$program" -output "$slice"
    fi
    file -b "$slice" | grep -q "^Mach-O 64-bit $arch executable" ||
      { echo "$program: no Mach-O $arch program"; exit 1; }
    [ "$arch" != arm64 ] ||
      llvm-objdump --macho --private-headers "$slice" | grep -q 'cmd LC_CODE_SIGNATURE' ||
      { echo "$program: $arch not signed"; exit 1; }
    libraries=$(llvm-objdump --macho --dylibs-used "$slice" | awk 'NR > 1 { print $1 }')
    [ "$libraries" = /usr/lib/libSystem.B.dylib ] ||
      { echo "$program: $arch links to: $libraries"; exit 1; }
  done
done
echo "macOS ($archs): Mach-O programs linked to libSystem alone"
