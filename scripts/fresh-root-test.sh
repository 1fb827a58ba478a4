#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Proves the README's quick start where a new user starts: for each Debian
# suite, a minimal root made by mmdebstrap with only the packages of the
# quick start's install line (no recommends), a clone of this commit, and the
# quick start's workflow commands run in it.  mmdebstrap mounts, cleans up
# and removes the root itself.  Needs root and Debian's archive.
#   fresh-root-test.sh [SUITE...]   (default: bookworm trixie)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "fresh-root-test.sh: run it as root" >&2; exit 2; }

suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(bookworm trixie)

# What the quick start tells a user to do, read from the README itself.
quick_start=$(sed -n '/^## Quick start/,/^## [^Q]/p' README.md)
packages=$(sed -n 's/^sudo apt-get install \([^#]*\).*/\1/p' <<<"$quick_start")
mapfile -t commands < <(grep -E '^cmake --workflow --preset [a-z-]+$' <<<"$quick_start")
[ -n "$packages" ] && [ ${#commands[@]} -gt 0 ] ||
  { echo "fresh-root-test.sh: no install line or workflow commands in the quick start" >&2; exit 2; }
echo "quick start: apt-get install $packages; then: ${commands[*]}"

# Debian's archive as this machine's own apt sources name it.
mirror=$(apt-get indextargets --format '$(REPO_URI)' 'Label: Debian' 'Created-By: Packages' |
  sort -u | head -n 1)
mirror=${mirror:-http://deb.debian.org/debian/}
logs=$PWD/build/fresh-root
mkdir -p "$logs"
script="cd /src"
for command in "${commands[@]}"; do script+=" && $command"; done
# Why the tests that did not run were skipped, one line per reason.
script+=" && { grep -A1 \": Skipped\$\" build/test/Testing/Temporary/LastTest.log |
  grep -v -e \": Skipped\$\" -e \"^--\$\" | sort | uniq -c | sed \"s/^ */skipped: /\" || true; }"

prove() {
  local suite=$1
  # On the disk, not on tmpfs: the tests then run on a disk filesystem too.
  TMPDIR=/var/tmp mmdebstrap --mode=root --variant=minbase \
    --aptopt='APT::Install-Recommends "false"' --include="${packages// /,}" \
    --customize-hook="git clone -q '$PWD' \"\$1/src\" && git -C \"\$1/src\" checkout -q $(git rev-parse HEAD)" \
    --customize-hook="chroot \"\$1\" /usr/bin/env -i HOME=/root LANG=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin sh -c '$script'" \
    "$suite" /dev/null "$mirror"
}

pids=()
for suite in "${suites[@]}"; do
  prove "$suite" >"$logs/$suite.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!suites[@]}"; do
  log=$logs/${suites[$i]}.log
  if wait "${pids[$i]}"; then
    echo "${suites[$i]}: the quick start builds and passes its tests ($(grep -E 'tests passed' "$log" | tail -n 1));" \
      "$(grep -c '(Skipped)$' "$log" || true) skipped, for want of what this minimal root lacks:"
    grep '^skipped: ' "$log" | sed 's/^skipped: /  /' || true
  else
    failed=1
    echo "${suites[$i]}: the quick start FAILS; the end of $log:"
    tail -n 25 "$log" | sed 's/^/  /'
  fi
done
exit "$failed"
