// SPDX-License-Identifier: MIT
#include "shown_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sorvane {
namespace {

std::string shown(std::string_view path) {
  std::string text;
  show_path(path, [&](std::string_view piece) { text += piece; });
  return text;
}

TEST(ShownPath, OrdinaryAndNonAsciiNamesAsTheyAre) {
  for (const char* name : {"", "game.iso", "100%s %d%%.iso", "my \"best\" 'disc'.iso",
                           "C:\\Images\\disc.iso", "disque \xc3\xa9t\xc3\xa9.iso",
                           "\xe6\x97\xa5\xe6\x9c\xac.iso", "\xc2\xa0no-break", "stray \xff\x9b"})
    EXPECT_EQ(shown(name), name);
}

TEST(ShownPath, ControlCharactersAsOctalEscapes) {
  EXPECT_EQ(shown("evil\b\b\x1b[2K\rdone\n"), "evil\\010\\010\\033[2K\\015done\\012");
  EXPECT_EQ(shown("\x01\x1f\x7f"), "\\001\\037\\177");
  // C1 controls in UTF-8: CSI and the OSC that retitles a terminal.
  EXPECT_EQ(shown("a\xc2\x9b"
                  "31mb\xc2\x9d"
                  "0;x\xc2\x80\xc2\x9f"),
            "a\\302\\23331mb\\302\\2350;x\\302\\200\\302\\237");
  EXPECT_EQ(shown("end\xc2"), "end\xc2");  // a lone lead byte is no character
}

}  // namespace
}  // namespace sorvane
