#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Static and dynamic checks over the project's own code, after
# `cmake --workflow --preset test` has built build/test; the Windows sources
# are checked as the Windows build compiles them.  Fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/test
[ -f "$build/compile_commands.json" ] || { echo "check.sh: build $build first" >&2; exit 2; }
mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.hpp')
mapfile -t units < <(git ls-files '*.c' '*.cpp' ':!:*_win32.cpp')
# The Windows units, and the black-box table with its Windows cases.
mapfile -t windows_units < <(git ls-files '*_win32.cpp' 'tests/cli_test.cpp')
windows_build=build/windows-test
[ -f "$windows_build/compile_commands.json" ] || cmake --preset windows-test >/dev/null

echo "== licence"
# Every source, script and build file says its licence.
missing=$(git ls-files | grep -v -x -E 'LICENSE|README\.md|CMakePresets\.json|\.gitignore|doc/copyright|doc/changelog\.in' |
  xargs grep -L 'SPDX-License-Identifier: MIT' || true)
[ -z "$missing" ] || { echo "no SPDX-License-Identifier line in:"; echo "$missing"; exit 1; }

echo "== clang-format"
clang-format --dry-run --Werror "${sources[@]}"

# clang-tidy over each unit, in parallel; any finding fails.
#   tidy BUILD_DIR UNIT... [-- CLANG_TIDY_ARGUMENT...]
tidy() {
  local build_dir=$1 units=() arguments=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do units+=("$1"); shift; done
  [ $# -eq 0 ] || { shift; arguments=("$@"); }
  printf '%s\n' "${units[@]}" |
    xargs -P "$(nproc)" -n 1 clang-tidy -p "$build_dir" --quiet "${arguments[@]}" 2>&1 |
    { ! grep -E -A3 'warning:|error:'; }
}
cppcheck_options=(--enable=warning,performance,portability,style --std=c++20 --language=c++
  --library=googletest --suppress=useStlAlgorithm --inline-suppr --error-exitcode=1 --quiet)

echo "== clang-tidy"
tidy "$build" "${units[@]}"

echo "== clang-tidy, Windows"
# Clang with its own built-in headers, MinGW-w64's C++ library and Windows
# headers, as x86_64-w64-mingw32-g++ finds them.
windows_args=(--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++)
while read -r dir; do windows_args+=("--extra-arg=-isystem$dir"); done < <(
  x86_64-w64-mingw32-g++-posix -std=c++20 -E -x c++ -v - </dev/null 2>&1 |
    sed -n '/#include <...> search starts here:/,/End of search list/p' |
    grep -E '/c\+\+|mingw32/include$')
tidy "$windows_build" "${windows_units[@]}" -- "${windows_args[@]}"

echo "== cppcheck"
cppcheck "${cppcheck_options[@]}" --library=posix -I src -I "$build/generated" "${units[@]}"
echo "== cppcheck, Windows"
cppcheck "${cppcheck_options[@]}" --library=windows --platform=win64 \
  -D_WIN32 -DUNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX \
  -DSORVANE_PROGRAM='"Sorvane.exe"' -DSORVANE_EXPECTED_VERSION='"0"' \
  -I src -I "$windows_build/generated" "${windows_units[@]}"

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
