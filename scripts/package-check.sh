#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Debian and tar.gz packages twice, from clones of this commit at
# two different paths and times, with SOURCE_DATE_EPOCH unset, and fails unless
# both are the same bytes, lintian finds no error or warning in the .deb, and
# its program is hardened.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

clones=("$work/one/sorvane" "$work/the-second-clone/sorvane")
for clone in "${clones[@]}"; do
  git clone -q . "$clone"
  if ! (cd "$clone" && env -u SOURCE_DATE_EPOCH cmake --workflow --preset package >build.log 2>&1); then
    tail -n 20 "$clone/build.log"
    exit 1
  fi
  sleep 1
done
sums() { (cd "$1/build/package/packages" && sha256sum -- *.deb *.tar.gz); }
sums "${clones[0]}" | tee "$work/sums"
sums "${clones[1]}" | diff "$work/sums" - || { echo "the two builds differ"; exit 1; }
echo "both builds made the same packages"

deb=$(echo "${clones[0]}"/build/package/packages/sorvane_*.deb)
lintian --allow-root --fail-on error,warning --info "$deb"
echo "lintian: no error or warning"

dpkg-deb -x "$deb" "$work/root"
dpkg-deb --contents "$deb" | grep -E 'usr/bin/Sorvane$|usr/share/man/man1/Sorvane\.1\.gz$' |
  wc -l | grep -qx 2
# Control flow protection needs every object linked in to carry it, and the
# C library's start files (Scrt1.o, crti.o) do not: not asked.
hardening-check --nocfprotection "$work/root/usr/bin/Sorvane"
