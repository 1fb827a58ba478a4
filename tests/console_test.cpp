// SPDX-License-Identifier: MIT
#include "platform_win32.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace sorvane {
namespace {

struct ConsoleCase {
  const char* name;
  ConsoleFacts console;
  bool waits;
};

void PrintTo(const ConsoleCase& c, std::ostream* os) {
  *os << c.name;
}

const ConsoleCase console_cases[] = {
    // A double-click: Explorer, a console of the program's own.
    {"DoubleClicked", {1, true, true, true}, true},
    // A terminal, a script, a task or a launcher with a console of its own.
    {"OwnConsoleFromAnotherParent", {1, true, true, false}, false},
    // A command prompt or PowerShell shares its console.
    {"SharedConsole", {2, true, true, true}, false},
    {"RedirectedInput", {1, false, true, true}, false},
    {"RedirectedOutput", {1, true, false, true}, false},
    {"NoConsoleToAsk", {0, true, true, true}, false},
};

class ConsoleWait : public testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleWait, OnlyForADoubleClick) {
  const ConsoleCase& c = GetParam();
  EXPECT_EQ(waits_for_a_key(c.console), c.waits);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleWait, testing::ValuesIn(console_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvane
