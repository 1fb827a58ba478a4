#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Debian package and the archives for download twice,
# from clones of this commit at two different paths and times, with
# SOURCE_DATE_EPOCH unset, and fails unless both are the same bytes, the sums
# check, lintian finds no error or warning in the .deb, and its program is
# hardened.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

clones=("$work/one/sorvane" "$work/the-second-clone/sorvane")
for clone in "${clones[@]}"; do
  git clone -q . "$clone"
  if ! (cd "$clone" && unset SOURCE_DATE_EPOCH &&
    cmake --workflow --preset package >build.log 2>&1 && bash scripts/dist.sh >>build.log 2>&1); then
    tail -n 20 "$clone/build.log"
    exit 1
  fi
  sleep 1
done
sums() {
  (cd "$1/build/package/packages" && sha256sum -- *.deb)
  cat "$1/build/dist/SHA256SUMS"
}
sums "${clones[0]}" | tee "$work/sums"
sums "${clones[1]}" | diff "$work/sums" - || { echo "the two builds differ"; exit 1; }
echo "both builds made the same packages and archives"
(cd "${clones[0]}/build/dist" && sha256sum --strict -c SHA256SUMS)

deb=$(echo "${clones[0]}"/build/package/packages/sorvane_*.deb)
lintian --allow-root --fail-on error,warning --info "$deb"
echo "lintian: no error or warning"

dpkg-deb -x "$deb" "$work/root"
dpkg-deb --contents "$deb" | grep -E 'usr/bin/Sorvane$|usr/share/man/man1/Sorvane\.1\.gz$' |
  wc -l | grep -qx 2
dpkg-deb --contents "$deb" | grep -E 'usr/bin/sorvane -> Sorvane$|man1/sorvane\.1\.gz -> Sorvane\.1\.gz$' |
  wc -l | grep -qx 2
# Control flow protection needs every object linked in to carry it, and the
# C library's start files (Scrt1.o, crti.o) do not: not asked.
hardening-check --nocfprotection "$work/root/usr/bin/Sorvane"

# Each archive stands alone: the program, its manual, a README for the
# folder as unpacked, and the licence, and nothing else.
for archive in "${clones[0]}"/build/dist/sorvane-*; do
  case $archive in
    *-macos.tar.gz) files=$(tar -tzf "$archive" | grep -v '/$' | sed 's|^[^/]*/||' | sort | tr '\n' ' ')
      expected="LICENSE README.md Sorvane Sorvane.1 " ;;
    *.tar.gz) files=$(tar -tzf "$archive" | grep -v '/$' | sed 's|^[^/]*/||' | sort | tr '\n' ' ')
      expected="LICENSE README.md Sorvane Sorvane.1 sorvane " ;;
    *.zip) files=$(unzip -Z1 "$archive" | grep -v '/$' | sed 's|^[^/]*/||' | sort | tr '\n' ' ')
      expected="LICENSE README.md Sorvane.exe Sorvane.txt " ;;
    *) continue ;;
  esac
  [ "$files" = "$expected" ] || { echo "$(basename "$archive") holds: $files"; exit 1; }
done
echo "each archive holds its program, manual, README and licence"
# The Windows archive's texts end their lines as Windows does.
(cd "$work" && unzip -q -o "${clones[0]}"/build/dist/*.zip '*/README.md' '*/Sorvane.txt')
for text in "$work"/sorvane-*-windows-*/README.md "$work"/sorvane-*-windows-*/Sorvane.txt; do
  [ "$(grep -c $'\r$' "$text")" = "$(wc -l <"$text")" ] || { echo "$text has LF line ends"; exit 1; }
done
echo "the Windows archive's README and manual end their lines with CR LF"
# What each README and manual ask their system to run: no link on macOS,
# whose disks ignore case, where `ln -sf Sorvane sorvane` would replace the
# program, zsh's profile there, and a manual of macOS's own calls and tools;
# the armhf README names the ARMv7 that its program needs.
(cd "$work" && tar -xzf "${clones[0]}"/build/dist/*-macos.tar.gz --wildcards '*/README.md' '*/Sorvane.1' &&
  tar -xzf "${clones[0]}"/build/dist/*-linux-armhf.tar.gz --wildcards '*/README.md')
mac=$(echo "$work"/sorvane-*-macos)
if grep -n 'ln ' "$mac/README.md"; then echo "the macOS README links a name"; exit 1; fi
grep -q 'zprofile' "$mac/README.md" || { echo "the macOS README names no ~/.zprofile"; exit 1; }
mac_manual=$(groff -man -Tascii -P-cbou "$mac/Sorvane.1")
grep -q 'F_FULLFSYNC' <<<"$mac_manual" && grep -q 'hdiutil attach' <<<"$mac_manual" &&
  ! grep -q -e 'fdatasync' -e 'mount -o loop' <<<"$mac_manual" ||
  { echo "the macOS manual does not speak macOS"; exit 1; }
grep -q 'ARMv7' "$work"/sorvane-*-linux-armhf/README.md &&
  grep -q 'armv6l' "$work"/sorvane-*-linux-armhf/README.md ||
  { echo "the armhf README does not say it needs ARMv7"; exit 1; }
echo "the macOS README links no name and names zsh's profile, its manual speaks macOS," \
  "and the armhf README says ARMv7"

# The programs for download: static, the Windows one with ASLR, NX and
# high-entropy addresses, and the macOS one universal.
mkdir "$work/dist"
for archive in "${clones[0]}"/build/dist/*.tar.gz; do tar -C "$work/dist" -xzf "$archive"; done
(cd "$work/dist" && unzip -q "${clones[0]}"/build/dist/*.zip)
for program in "$work"/dist/sorvane-*-linux-*/Sorvane; do
  if readelf -l "$program" | grep -q INTERP; then echo "$program is not static"; exit 1; fi
done
x86_64-w64-mingw32-objdump -p "$work"/dist/sorvane-*-windows-x86_64/Sorvane.exe |
  grep -E -x '[[:space:]]*(HIGH_ENTROPY_VA|DYNAMIC_BASE|NX_COMPAT)' | wc -l | grep -qx 3
echo "the programs for download are static, and the Windows one has ASLR, NX and high-entropy VA"
bash scripts/check-mach-o.sh "arm64 x86_64" "$work"/dist/sorvane-*-macos/Sorvane
