// SPDX-License-Identifier: MIT
// The man page held to the program: its list of messages, as a reader sees
// it rendered, holds every message the program has, character for
// character, and no other.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "messages.hpp"

namespace {

// The man page as `man` shows it, in plain ASCII, one paragraph a line;
// with `registers` such as "-rMA=1", as another system's download has it.
std::string rendered(const std::string& registers = "") {
  const std::string command = std::string(SORVANE_GROFF) + " -man -Tascii -P-cbou -rLL=1000n " +
                              registers + " '" + SORVANE_MAN_PAGE + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  if (pipe == nullptr) return {};
  std::string text;
  char chunk[4096];
  for (std::size_t n = 0; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    text.append(chunk, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return text;
}

// The tags of the Messages section: the lines indented by exactly seven
// spaces between its heading and the next section.
std::set<std::string> listed(const std::string& page) {
  std::set<std::string> tags;
  const std::size_t start = page.find("\n   Messages\n");
  const std::size_t end = page.find("\nEXIT STATUS\n");
  EXPECT_NE(start, std::string::npos) << "no Messages section";
  if (start == std::string::npos) return tags;
  std::size_t at = page.find('\n', start + 1) + 1;
  while (at < end) {
    const std::size_t line_end = page.find('\n', at);
    const std::string line = page.substr(at, line_end - at);
    if (line.starts_with("       ") && line[7] != ' ') tags.insert(line.substr(7));
    at = line_end + 1;
  }
  return tags;
}

// A message as its tag shows it: without the line feeds around it, and the
// usage text by its last line.
std::string tag_of(const std::string& message) {
  std::string text = message;
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  const std::size_t last_line = text.rfind('\n');
  return last_line == std::string::npos ? text : text.substr(last_line + 1);
}

// The text manual of the Windows archive, its CR LF line ends made LF.
std::string text_manual() {
  std::ifstream in(SORVANE_TEXT_MANUAL, std::ios::binary);
  EXPECT_TRUE(in) << SORVANE_TEXT_MANUAL;
  std::string text;
  for (auto it = std::istreambuf_iterator<char>(in); it != std::istreambuf_iterator<char>(); ++it) {
    if (*it != '\r') text.push_back(*it);
  }
  return text;
}

void expect_every_message_and_no_other(const std::string& page, const char* what) {
  std::set<std::string> left = listed(page);
  for (const char* message : sorvane::messages::diagnostics) {
    const std::string tag = tag_of(message);
    EXPECT_EQ(left.erase(tag), 1U) << what << " does not list \"" << tag << "\"";
  }
  for (const std::string& tag : left)
    ADD_FAILURE() << what << " lists \"" << tag << "\", which the program does not print";
}

const char* const macos = "-rMA=1";

TEST(ManPage, ListsEveryMessageOfTheProgramAndNoOther) {
  expect_every_message_and_no_other(rendered(), "the man page");
  expect_every_message_and_no_other(rendered(macos), "the macOS man page");
  expect_every_message_and_no_other(text_manual(), "the Windows text manual");
}

// The Windows manual gives Windows ways, and the man page its own.
TEST(ManPage, EachManualSpeaksItsSystem) {
  const std::string windows = text_manual();
  for (const char* unix_only :
       {"sudo ", "od -A", "mount -", "hmount", "for f in", "xattr", "hdiutil", "bash", "$ Sorvane",
        "fdatasync", "/dev/", "ulimit", "loop device", "btrfs", "sshfs", "Linux", "POSIX", "inode",
        "mode 0200"}) {
    EXPECT_EQ(windows.find(unix_only), std::string::npos)
        << "the Windows text manual has \"" << unix_only << "\"";
  }
  for (const char* windows_way : {".\\Sorvane.exe", "Format-Hex", "for %%f in", "Run anyway",
                                  "FlushFileBuffers", "NUL", "AUX"})
    EXPECT_NE(windows.find(windows_way), std::string::npos) << windows_way;
  const std::string page = rendered();
  for (const char* windows_only :
       {"Format-Hex", "PS>", "Run anyway", "FlushFileBuffers", "CONOUT$"})
    EXPECT_EQ(page.find(windows_only), std::string::npos) << windows_only;
  for (const char* linux_way : {"fdatasync", "mount -o loop,ro", "loop device", "ntfs-3g"})
    EXPECT_NE(page.find(linux_way), std::string::npos) << linux_way;
  for (const char* macos_only : {"F_FULLFSYNC", "hdiutil", "diskutil", "/dev/rdisk", "HFSExplorer"})
    EXPECT_EQ(page.find(macos_only), std::string::npos) << macos_only;
  EXPECT_NE(page.find("od -A n -c -j 32905"), std::string::npos);

  const std::string mac = rendered(macos);
  for (const char* not_on_macos :
       {"fdatasync", "mount -", "loop device", "Linux,", "On Linux", "sshfs", "ntfs-3g",
        "overlayfs", "page cache", "Format-Hex", "PS>", "FlushFileBuffers", "CONOUT$"}) {
    EXPECT_EQ(mac.find(not_on_macos), std::string::npos)
        << "the macOS man page has \"" << not_on_macos << "\"";
  }
  for (const char* macos_way : {"F_FULLFSYNC", "hdiutil attach -readonly", "diskutil unmountDisk",
                                "/dev/rdisk2", "HFSExplorer", "od -A n -c -j 32905", "for f in"})
    EXPECT_NE(mac.find(macos_way), std::string::npos) << macos_way;
}

// In running text roff breaks the line at an empty line or one that begins
// with a space, which groff does not warn of: a sentence would render cut
// in two, or a clause stand alone.  Only examples may hold them.
TEST(ManPage, RunningTextHasNoStrayBreaks) {
  std::ifstream page(SORVANE_MAN_PAGE);
  ASSERT_TRUE(page.good());
  bool example = false;
  int number = 0;
  for (std::string line; std::getline(page, line);) {
    ++number;
    if (line.starts_with(".nf") || line.starts_with(".EX")) example = true;
    if (line.starts_with(".fi") || line.starts_with(".EE")) example = false;
    EXPECT_FALSE(!example && (line.empty() || line.starts_with(' ')))
        << "line " << number << " breaks the running text: \"" << line << "\"";
  }
}

}  // namespace
