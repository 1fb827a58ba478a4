// SPDX-License-Identifier: MIT
// What only the Windows platform has (platform_win32.cpp): paths past
// MAX_PATH, and the rule for when the program waits for a key.
#pragma once

#include <string>

namespace sorvane {

// `path` as CreateFileW opens it at any length, past MAX_PATH too: absolute,
// with the \\?\ prefix (\\?\UNC\server\share\... for \\server\share\...).
// Paths that already start with \\?\ or \\.\, device names such as NUL and
// CON, and paths that cannot be made absolute are left as they are.
std::wstring extended_length_path(const std::wstring& path);

// Whether the Windows program waits for a key before it ends: Explorer
// started it (a double-click) in a console that no other process shares,
// made for the program alone, which closes with it, text and all.  A
// terminal, a script, a scheduled task or a launcher that gives it a console
// of its own must not wait: nobody may be there to press a key.
struct ConsoleFacts {
  int processes_attached;  // 0 where the console cannot say, or there is none
  bool input_is_console;
  bool output_is_console;
  bool started_by_explorer;  // the parent process is explorer.exe
};

constexpr bool waits_for_a_key(const ConsoleFacts& console) {
  return console.started_by_explorer && console.processes_attached == 1 &&
         console.input_is_console && console.output_is_console;
}

}  // namespace sorvane
