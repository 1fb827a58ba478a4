#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Proves the README's quick start where a new user starts: for each Debian
# suite, a minimal root made by debootstrap, into which only the packages of
# the quick start's install line go, a clone of this commit, and the quick
# start's workflow commands run in a chroot.  Needs root, debootstrap and
# Debian's archive.        fresh-root-test.sh [SUITE...]   (default: bookworm trixie)
set -euo pipefail
shopt -s inherit_errexit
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
cache=${XDG_CACHE_HOME:-$HOME/.cache}/sorvane-roots
logs=$PWD/build/fresh-root
mkdir -p "$cache" "$logs"
commit=$(git rev-parse HEAD)

# Unmounts what was mounted in `root`, then removes it, never across a mount.
remove_root() {
  local root=$1
  for mount in dev proc sys; do
    if mountpoint -q "$root/$mount"; then
      umount -R "$root/$mount" 2>/dev/null || umount -R -l "$root/$mount"
    fi
  done
  rm -rf --one-file-system "$root"
}

# One run at a time on a machine.  A run that was killed (SIGKILL leaves no
# trap to run) can have left its roots, still mounted: they go first.
exec 9>"$cache/.lock"
flock 9
for stale in /var/tmp/sorvane-root.* /var/tmp/sorvane-base.*; do
  [ ! -d "$stale" ] || remove_root "$stale"
done

# A minimal base root, made once and kept as a tarball.
base_of() {
  local suite=$1 tarball
  tarball=$cache/$suite-minbase-$(dpkg --print-architecture).tar.gz
  if [ ! -s "$tarball" ]; then
    (
      fresh=$(mktemp -d /var/tmp/sorvane-base.XXXXXX)
      trap 'remove_root "$fresh"' EXIT
      debootstrap --variant=minbase "$suite" "$fresh" "$mirror" >"$logs/$suite-debootstrap.log" 2>&1 ||
        { tail -n 20 "$logs/$suite-debootstrap.log" >&2; exit 1; }
      tar -C "$fresh" --numeric-owner -czf "$tarball.part" .
      mv "$tarball.part" "$tarball"
    )
  fi
  echo "$tarball"
}

in_root() {
  local root=$1
  shift
  chroot "$root" /usr/bin/env -i HOME=/root DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

# Run in a subshell of its own: `root` outlives the function for the trap.
prove() {
  local suite=$1 tarball
  tarball=$(base_of "$suite")
  # On the disk, not on tmpfs: the tests then run on a disk filesystem too.
  root=$(mktemp -d /var/tmp/sorvane-root.XXXXXX)
  trap 'remove_root "$root"' EXIT
  tar -C "$root" --numeric-owner -xzf "$tarball"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"

  in_root "$root" apt-get update -q
  # shellcheck disable=SC2086  # the package names, one word each
  in_root "$root" apt-get install -y -q --no-install-recommends $packages
  git clone -q "$PWD" "$root/src"
  git -C "$root/src" checkout -q "$commit"
  local script="cd /src"
  for command in "${commands[@]}"; do script+=" && $command"; done
  in_root "$root" sh -c "$script"
  # Not the last command: bash would run chroot in place of the subshell,
  # and its trap with it.
  echo "$suite: done"
}

# Each suite in a subshell of its own, which removes its root whatever happens,
# in the background; its log is kept, and a failure shows its end.
trap 'kill "${pids[@]}" 2>/dev/null; wait' INT TERM
pids=()
for suite in "${suites[@]}"; do
  (prove "$suite") >"$logs/$suite.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!suites[@]}"; do
  if wait "${pids[$i]}"; then
    echo "${suites[$i]}: the quick start builds and passes its tests ($(grep -E 'tests passed' "$logs/${suites[$i]}.log" | tail -n 1))"
  else
    failed=1
    echo "${suites[$i]}: the quick start FAILS; the end of $logs/${suites[$i]}.log:"
    tail -n 25 "$logs/${suites[$i]}.log" | sed 's/^/  /'
  fi
done
exit "$failed"
