#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the archives for download to build/dist/: a statically linked program
# for Linux on x86-64, 64-bit ARM and 32-bit ARM, each with its man page, the
# README and the licence; the Windows program with the README and the licence;
# and SHA256SUMS over them all.  Every time stamp is SOURCE_DATE_EPOCH, or the
# commit's time, so the same commit makes the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(Sorvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
dist=$PWD/build/dist
rm -rf "$dist"
mkdir -p "$dist"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# Builds the program for TARGET, statically, and lays out its top folder.
#   stage_target TARGET TOOLCHAIN_FILE ("" for this machine)
stage_target() {
  local target=$1 toolchain=$2
  local build=build/dist-$target top=$stage/sorvane-$version-$target
  rm -rf "$build"
  cmake -S . -B "$build" ${toolchain:+--toolchain "$toolchain"} -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DSORVANE_STATIC=ON >"$stage/$target.log"
  local targets=(Sorvane)
  [ "$target" = windows-x86_64 ] || targets+=(compressed_docs)
  cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >>"$stage/$target.log"
  cmake --install "$build" --prefix "$stage/$target" --strip >>"$stage/$target.log"
  mkdir -p "$top"
  cp "$stage/$target/bin/"Sorvane* "$top/"
  cp README.md LICENSE "$top/"
  [ ! -f "$build/generated/Sorvane.1" ] || cp "$build/generated/Sorvane.1" "$top/"
  chmod -R u=rwX,go=rX "$top"
  find "$top" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

for target in linux-x86_64:"" linux-arm64:cmake/aarch64-linux-gnu.cmake \
  linux-armhf:cmake/arm-linux-gnueabihf.cmake; do
  name=${target%%:*}
  stage_target "$name" "${target#*:}"
  tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --format=gnu \
    -cf - "sorvane-$version-$name" | gzip -9n >"$dist/sorvane-$version-$name.tar.gz"
done

stage_target windows-x86_64 cmake/mingw-w64.cmake
(cd "$stage" && find "sorvane-$version-windows-x86_64" | LC_ALL=C sort |
  TZ=UTC zip -X -q -D -@ "$dist/sorvane-$version-windows-x86_64.zip")

(cd "$dist" && sha256sum -- *.tar.gz *.zip >SHA256SUMS)
cat "$dist/SHA256SUMS"
