#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Static and dynamic checks over the project's own code, after
# `cmake --workflow --preset test` has built build/test.  Fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/test
[ -f "$build/compile_commands.json" ] || { echo "check.sh: build $build first" >&2; exit 2; }
mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.hpp')
# The Windows files are checked by the Windows build's warnings only.
mapfile -t units < <(git ls-files '*.c' '*.cpp' ':!:*_win32.cpp')

echo "== licence"
# Every source, script and build file says its licence.
missing=$(git ls-files | grep -v -x -E 'LICENSE|README\.md|CMakePresets\.json|\.gitignore|doc/copyright|doc/changelog\.in' |
  xargs grep -L 'SPDX-License-Identifier: MIT' || true)
[ -z "$missing" ] || { echo "no SPDX-License-Identifier line in:"; echo "$missing"; exit 1; }

echo "== clang-format"
clang-format --dry-run --Werror "${sources[@]}"

echo "== clang-tidy"
printf '%s\n' "${units[@]}" |
  xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet 2>&1 |
  { ! grep -E -A3 'warning:|error:'; }

echo "== cppcheck"
cppcheck --enable=warning,performance,portability,style --std=c++20 --language=c++ \
  --library=googletest --library=posix --suppress=useStlAlgorithm --inline-suppr \
  --error-exitcode=1 --quiet -I src -I "$build/generated" "${units[@]}"

# Memcheck sees reads of uninitialised bytes, which the sanitizers do not.
echo "== valgrind"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((2056 * 300 + 100)) /dev/urandom >"$work/source.iso"
valgrind --quiet --error-exitcode=1 --leak-check=full "$build/Sorvane" \
  "$work/source.iso" "$work/dest.iso" >/dev/null
[ "$(stat -c %s "$work/dest.iso")" -eq $((2048 * 300)) ]
valgrind --quiet --error-exitcode=1 --leak-check=full "$build/tests/core_test" >/dev/null

echo "all checks passed"
