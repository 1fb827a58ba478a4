#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows program run under Wine from a Unix shell, whose redirections
# give it handles that Windows sharing modes know nothing of: standard output
# appended onto the destination is refused, and no byte of text or image
# lands where it does not belong.  And run from `cmd /c`, which shares its
# console, or from a Unix terminal, where Wine gives it a console of its
# own, it ends without waiting for a key: only Explorer's double-click waits.
#   wine_unix_side_test.sh WINE-RUNNER PROGRAM.exe VERSION
set -euo pipefail
runner=$1 program=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
head -c $((3 * 2056)) /dev/urandom >src.iso
cp src.iso kept.iso

status=0
bash "$runner" "$program" src.iso dst.iso >>dst.iso || status=$?
expected=$(printf 'Sorvane %s\r\n\r\nProcessing file: '"'"'src.iso'"'"'\r\nDestination and standard output are the same file!' "$3")
[ "$status" -eq 1 ] || { echo "status $status, not 1"; exit 1; }
[ "$(cat dst.iso)" = "$expected" ] || { echo "dst.iso holds:"; od -c dst.iso | head; exit 1; }
cmp src.iso kept.iso
echo "standard output appended onto the destination: refused, the file holds only the text"

timeout 120 bash "$runner" cmd /c "$program" kept.iso out.iso </dev/null >cmd.txt ||
  { echo "run from cmd /c: status $?"; cat cmd.txt; exit 1; }
grep -q 'Done!' cmd.txt && ! grep -q 'Press a key' cmd.txt ||
  { echo "run from cmd /c printed:"; cat cmd.txt; exit 1; }
echo "run from cmd /c: converted, and no wait for a key"

# A terminal of its own, as `script` gives it: no key will come.
timeout 60 script -qec "bash '$runner' '$program' kept.iso term.iso" /dev/null </dev/null >term.txt ||
  { echo "run from a terminal: status $? (a wait for a key ends at the bound)"; cat -v term.txt; exit 1; }
grep -q 'Done!' term.txt && ! grep -q 'Press a key' term.txt ||
  { echo "run from a terminal printed:"; cat -v term.txt; exit 1; }
echo "run from a Unix terminal: converted, and no wait for a key"
