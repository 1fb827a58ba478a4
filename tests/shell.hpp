// SPDX-License-Identifier: MIT
// Commands of the machine that a POSIX test runs to build what it needs and
// to read what the program left.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace sorvane::test {

// `path` quoted for the shell.
inline std::string quoted(const std::filesystem::path& path) {
  std::string text = "'";
  for (const char c : path.string())
    text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// Runs `command` in a shell, its errors shown with the test's own; its
// output, or nullopt where it could not run or failed.
inline std::optional<std::string> output_of(const std::string& command) {
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char chunk[4096];
  for (std::size_t n = 0; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    out.append(chunk, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

}  // namespace sorvane::test
