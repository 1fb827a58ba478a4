#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix, checks the documents that come
# with it, and converts an image with the installed program; then installs
# it into two prefixes, as a system and a per-user install, and removes each
# in either order: nothing that an install made may be left.
#   install_test.sh BUILD_DIR VERSION [EMULATOR...]
set -euo pipefail
build=$1
version=$2
emulator=("${@:3}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
program=$work/prefix/bin/Sorvane
page=$work/prefix/share/man/man1/Sorvane.1.gz
docs=$work/prefix/share/doc/sorvane
[ -x "$program" ]
# The lower-case names: links to the program and its man page.
[ "$(readlink "$work/prefix/bin/sorvane")" = Sorvane ]
[ "$(readlink "$work/prefix/share/man/man1/sorvane.1.gz")" = Sorvane.1.gz ]
for file in README.md LICENSE copyright changelog.gz; do [ -f "$docs/$file" ]; done
gzip -dc "$page" | grep -q "^\.TH SORVANE 1 .*\"Sorvane $version\""
gzip -dc "$docs/changelog.gz" | head -n 1 | grep -qx "sorvane ($version) unstable; urgency=medium"

# Three records and a tail; sector k is the 2048 bytes after each 8-byte prefix.
head -c $((3 * 2056 + 10)) /dev/urandom >"$work/source.iso"
for k in 0 1 2; do
  dd if="$work/source.iso" bs=2056 skip=$k count=1 status=none | tail -c 2048
done >"$work/expected.iso"

(cd "$work" && "${emulator[@]}" "$program" source.iso dest.iso >out.txt)
cmp "$work/expected.iso" "$work/dest.iso"
[ "$(head -n 1 "$work/out.txt")" = "Sorvane $version" ]
[ "$(tail -c 6 "$work/out.txt")" = "Done!" ]
(cd "$work" && "${emulator[@]}" "$work/prefix/bin/sorvane" source.iso lower.iso >/dev/null)
cmp "$work/expected.iso" "$work/lower.iso"
echo "installed program converts, under either name"

# A "system" prefix whose bin/ is there already, and a "user" prefix that is not.
for order in "system user" "user system"; do
  rm -rf "$work/system" "$work/user"
  mkdir -p "$work/system/bin"
  for prefix in system user; do cmake --install "$build" --prefix "$work/$prefix" >/dev/null; done
  for prefix in $order; do cmake -D PREFIX="$work/$prefix" -P "$build/uninstall.cmake" >/dev/null; done
  left=$(cd "$work" && { find system user 2>/dev/null || true; } | sort | tr '\n' ' ')
  [ "$left" = "system system/bin " ] || { echo "removing $order left: $left"; exit 1; }
done
echo "each install removed, in either order, leaves nothing it made"
