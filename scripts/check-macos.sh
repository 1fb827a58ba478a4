#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the macOS program and tests for one architecture with zig c++ and
# checks them as far as can be done without a Mac.
#   check-macos.sh arm64|x86_64
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:?usage: check-macos.sh arm64|x86_64}
cmake --workflow --preset "macos-$arch"
bash scripts/check-mach-o.sh "$arch" build/macos-"$arch"/{Sorvane,tests/core_test,tests/cli_test}
