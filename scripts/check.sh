#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Static checks over the project's own code, as the builds compile it: the
# POSIX units from build/test and the Windows units from build/windows-test,
# both configured first (`cmake --preset test`, `cmake --preset windows-test`).
# Fails on any finding.  Memcheck runs as CTest tests of the test build.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/test
windows_build=build/windows-test
for needed in "$build:test" "$windows_build:windows-test"; do
  [ -f "${needed%%:*}/compile_commands.json" ] ||
    { echo "check.sh: run 'cmake --preset ${needed#*:}' first" >&2; exit 2; }
done
own_code="$PWD/(src|tests|bench)/"

echo "== licence"
# Every source, script and build file says its licence.
missing=$(git ls-files | grep -v -x -E 'LICENSE|.*\.md|.*\.md\.in|CMakePresets\.json|\.gitignore|doc/copyright|doc/changelog\.in|scripts/zig/package(-lock)?\.json' |
  xargs grep -L 'SPDX-License-Identifier: MIT' || true)
[ -z "$missing" ] || { echo "no SPDX-License-Identifier line in:"; echo "$missing"; exit 1; }

echo "== clang-format"
mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.hpp')
clang-format --dry-run --Werror "${sources[@]}"

# run-clang-tidy asks clang-tidy for colour whatever the output: the logs
# keep plain text.
plain() { sed 's/\x1b\[[0-9;]*m//g'; }

echo "== clang-tidy"
run-clang-tidy -quiet -p "$build" "$own_code" 2>&1 | plain >"$build/clang-tidy.log" ||
  { grep -E -A3 'warning:|error:' "$build/clang-tidy.log"; exit 1; }

echo "== clang-tidy, Windows"
# Clang with its own built-in headers, MinGW-w64's C++ library and Windows
# headers, as x86_64-w64-mingw32-g++ finds them.
windows_args=(-extra-arg=--target=x86_64-w64-mingw32 -extra-arg=-nostdinc++)
while read -r dir; do windows_args+=("-extra-arg=-isystem$dir"); done < <(
  x86_64-w64-mingw32-g++-posix -std=c++20 -E -x c++ -v - </dev/null 2>&1 |
    sed -n '/#include <...> search starts here:/,/End of search list/p' |
    grep -E '/c\+\+|mingw32/include$')
run-clang-tidy -quiet -p "$windows_build" "${windows_args[@]}" "$own_code" 2>&1 | plain \
  >"$windows_build/clang-tidy.log" ||
  { grep -E -A3 'warning:|error:' "$windows_build/clang-tidy.log"; exit 1; }

cppcheck_options=(--enable=warning,performance,portability,style --std=c++20 --library=googletest
  --suppress=useStlAlgorithm --inline-suppr --error-exitcode=1 --quiet
  # A set-up step takes the folder as it may change it, whether it does or not.
  "--suppress=constParameter:tests/*"
  "--file-filter=src/*" "--file-filter=tests/*" "--file-filter=bench/*")
echo "== cppcheck"
cppcheck "${cppcheck_options[@]}" --library=posix --project="$build/compile_commands.json"
echo "== cppcheck, Windows"
cppcheck "${cppcheck_options[@]}" --library=windows --platform=win64 -D_WIN32 \
  --project="$windows_build/compile_commands.json"

echo "all checks passed"
