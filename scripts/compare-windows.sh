#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Converts one image with the POSIX program and with the Windows program under
# Wine, and fails unless both write the same bytes and the same console text
# (line ends aside).   compare-windows.sh POSIX_PROGRAM WINDOWS_PROGRAM
set -euo pipefail
posix=$(realpath "$1")
windows=$(realpath "$2")
wine_run=$(realpath "$(dirname "$0")/wine-run.sh")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c $((2056 * 1000 + 77)) /dev/urandom >source.iso
"$posix" source.iso posix.iso >posix.txt
"$wine_run" "$windows" source.iso windows.iso >windows.txt
cmp posix.iso windows.iso
[ "$(stat -c %s posix.iso)" -eq $((2048 * 1000)) ]
cmp posix.txt <(tr -d '\r' <windows.txt)
echo "the Windows program writes the same image as the POSIX one"
