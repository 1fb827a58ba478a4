#!/usr/bin/env bash
# Installs the build into a temporary prefix and converts an image with the
# installed program.   install_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
program=$work/prefix/bin/Sorvane
page=$work/prefix/share/man/man1/Sorvane.1
[ -x "$program" ]
[ -f "$page" ]
[ -f "$work/prefix/share/doc/sorvane/README.md" ]
grep -q "^\.TH SORVANE 1 .*\"Sorvane $version\"" "$page"

# Three records and a tail; sector k is the 2048 bytes after each 8-byte prefix.
head -c $((3 * 2056 + 10)) /dev/urandom >"$work/source.iso"
for k in 0 1 2; do
  dd if="$work/source.iso" bs=2056 skip=$k count=1 status=none | tail -c 2048
done >"$work/expected.iso"

(cd "$work" && "$program" source.iso dest.iso >out.txt)
cmp "$work/expected.iso" "$work/dest.iso"
[ "$(head -n 1 "$work/out.txt")" = "Sorvane $version" ]
[ "$(tail -c 6 "$work/out.txt")" = "Done!" ]
echo "installed program converts"
