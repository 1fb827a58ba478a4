// SPDX-License-Identifier: MIT
#include "platform.hpp"

#include <gtest/gtest.h>

namespace sorvane {
namespace {

TEST(ConsoleWait, OnlyInAConsoleOfItsOwnWithNothingRedirected) {
  // A double-click or a file dropped on the program.
  EXPECT_TRUE(waits_for_a_key(
      {.processes_attached = 1, .input_is_console = true, .output_is_console = true}));
  // A command prompt, PowerShell or a script shares its console.
  EXPECT_FALSE(waits_for_a_key(
      {.processes_attached = 2, .input_is_console = true, .output_is_console = true}));
  // Redirected input or output, or no console to ask.
  EXPECT_FALSE(waits_for_a_key(
      {.processes_attached = 1, .input_is_console = false, .output_is_console = true}));
  EXPECT_FALSE(waits_for_a_key(
      {.processes_attached = 1, .input_is_console = true, .output_is_console = false}));
  EXPECT_FALSE(waits_for_a_key(
      {.processes_attached = 0, .input_is_console = true, .output_is_console = true}));
}

}  // namespace
}  // namespace sorvane
