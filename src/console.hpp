// SPDX-License-Identifier: MIT
// Whether the program waits for a key before it ends: on Windows, a console
// that no other process shares was opened for the program alone, by a
// double-click or a file dropped on it, and closes with it, text and all.
#pragma once

namespace sorvane {

struct ConsoleFacts {
  int processes_attached;  // 0 where the console cannot say, or there is none
  bool input_is_console;
  bool output_is_console;
};

constexpr bool waits_for_a_key(const ConsoleFacts& console) {
  return console.processes_attached == 1 && console.input_is_console && console.output_is_console;
}

}  // namespace sorvane
