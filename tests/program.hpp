// SPDX-License-Identifier: MIT
// Running the built program as a user would, in a folder of its own, and
// the console text it is expected to print.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "image.hpp"
#include "messages.hpp"

namespace sorvane::test {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline Bytes read_bytes(const fs::path& path) {
  const std::string text = read_text(path);
  Bytes bytes;
  bytes.reserve(text.size());
  for (const char c : text)
    bytes.push_back(static_cast<std::byte>(c));
  return bytes;
}

inline void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

struct Conditions {
  // Writes past this many bytes go beyond the file size limit (`ulimit -f`).
  std::optional<std::int64_t> file_size_limit = std::nullopt;
  // The most address space the program may map, in bytes (`ulimit -v`).
  std::optional<std::int64_t> address_space_limit = std::nullopt;
  // The most stack the program may use, in bytes (`ulimit -s`).
  std::optional<std::int64_t> stack_limit = std::nullopt;
  // The most descriptors the program may hold open (`ulimit -n`).
  std::optional<std::int64_t> open_files_limit = std::nullopt;
  // The program starts in a private mount namespace with this many tmpfs
  // volumes stacked on the folder's stack/, as a host of containers holds
  // thousands of mounts (Linux, root).
  int stacked_mounts = 0;
  // The program starts in a private mount namespace whose /proc is empty, as
  // in a chroot where none is mounted (Linux, root).
  bool without_proc = false;
  // The program runs without the capabilities that let root pass file
  // permissions (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so that a file's
  // mode holds for it as for any user, wherever the build tree lies
  // (Linux, root).
  bool without_permission_override = false;
  // Settings of the fault shim, which is preloaded when there are any.
  std::vector<std::string> faults = {};
  // Standard output is a pipe whose reader has already gone, as after
  // `| head -1`; nothing of it is captured.
  bool output_reader_gone = false;
  // Standard output is the test's own console (Windows).
  bool output_to_console = false;
  // Standard output is a file in the folder, as `> log` makes it.
  bool output_to_file = false;
  // Standard output is this file of the folder, opened to append, as
  // `>> name` opens it.
  std::string output_appended_to = {};
  // Once the output holds this text, the program is sent `kill_signal`.
  std::string kill_once_printed = {};
  int kill_signal = 9;  // SIGKILL; 15 is SIGTERM
  // The program starts in a session of its own whose controlling terminal
  // is a new pseudo-terminal (POSIX).
  bool controlling_terminal = false;
  // The program starts in a private mount namespace whose /dev is empty, so
  // that /dev/null cannot be opened (Linux, root).
  bool without_dev_null = false;
  // Descriptors the program starts without, as `<&- >&-` starts it.
  std::vector<int> closed_descriptors = {};
};

// Runs the program in `dir` with standard input empty, every signal at the
// disposition a shell gives it, and its output and errors captured, and waits
// for it to end.
Outcome run_program(const fs::path& dir, const std::vector<std::string>& args,
                    const Conditions& conditions = {});

// Whether every case must run: CI runs as root where all that the cases
// need is at hand, and a skip there would hide one.
inline bool every_case_required() {
  const char* kernel_tests = std::getenv("SORVANE_KERNEL_TESTS");
  return kernel_tests != nullptr && std::string(kernel_tests) == "required";
}

// `path` as the test itself opens it at any length: on Windows, absolute and
// with the \\?\ prefix, which lifts MAX_PATH.
inline fs::path long_form(const fs::path& path) {
#ifdef _WIN32
  return {L"\\\\?\\" + fs::absolute(path).wstring()};
#else
  return path;
#endif
}

// Where the tests' folders are made: in the build tree, whose disk has room
// for the large images, where TMPDIR may be a small tmpfs (Windows: its
// temporary folder, which under Wine lies in the Wine prefix).
inline fs::path folders_base() {
#ifdef SORVANE_TEST_FOLDERS
  fs::path base = SORVANE_TEST_FOLDERS;
  std::error_code error;
  fs::create_directories(base, error);
  return base;
#else
  return fs::temp_directory_path();
#endif
}

// A fresh folder, removed with everything in it at the end of the test.
class Folder {
 public:
  explicit Folder(const fs::path& base = folders_base()) {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const fs::path name = base / ("sorvane-test-" + std::to_string(random()));
      std::error_code error;
      if (fs::create_directory(name, error)) path_ = name;
    }
  }
  // A failed test's folder is kept, its mounts undone, where
  // SORVANE_KEEP_TEST_FOLDERS is set.
  ~Folder() {
    while (!undo_.empty()) {
      undo_.back()();
      undo_.pop_back();
    }
    if (std::getenv("SORVANE_KEEP_TEST_FOLDERS") != nullptr && testing::Test::HasFailure()) {
      std::printf("the test's folder is kept: %s\n", path_.string().c_str());
      return;
    }
    std::error_code error;
    if (!path_.empty()) fs::remove_all(long_form(path_), error);
  }
  // Runs `undo` before the folder is removed, after those registered later.
  void on_removal(std::function<void()> undo) { undo_.push_back(std::move(undo)); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::vector<std::function<void()>> undo_;
};

// A file name given as UTF-8, as the program's arguments are.
inline fs::path utf8_path(const std::string& name) {
#ifdef _WIN32
  return {std::u8string(name.begin(), name.end())};
#else
  return {name};
#endif
}

// `text` as the program's standard output holds it: a text stream, which
// on Windows ends each line with CR LF.
inline std::string as_printed(const std::string& text) {
#ifdef _WIN32
  std::string printed;
  for (const char c : text) {
    if (c == '\n') printed.push_back('\r');
    printed.push_back(c);
  }
  return printed;
#else
  return text;
#endif
}

inline const std::string banner = "Sorvane " SORVANE_EXPECTED_VERSION "\n\n";

inline std::string processing(const std::string& path) {
  const std::string format = messages::processing;
  const std::size_t at = format.find("%s");
  return banner + format.substr(0, at) + path + format.substr(at + 2);
}

// The progress line drawn for `record_count` records, up to and including the
// update before `last_record`.
inline std::string updates(std::int64_t record_count, std::int64_t last_record) {
  std::string text = messages::progress_start;
  for (std::int64_t k = 0; k < record_count && k <= last_record; k += 128) {
    char update[16];
    std::snprintf(update, sizeof update, messages::progress_update,
                  static_cast<int>(k * 100 / record_count));
    text += update;
  }
  return text;
}

inline std::string converted(const std::string& path, std::int64_t record_count,
                             bool warned = false) {
  return processing(path) + (warned ? messages::size_warning : "") + messages::converting +
         updates(record_count, record_count) + messages::progress_finish + messages::done;
}

// A run that failed after the update before `last_record`.
inline std::string failed(const std::string& path, std::int64_t record_count,
                          std::int64_t last_record, const char* message) {
  return processing(path) + messages::converting + updates(record_count, last_record) + message;
}

// `text` with its backspaces and line feeds made visible, for a failure message.
inline std::string visible(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    shown += c == '\b' ? std::string("\\b") : c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return shown;
}

// The last characters of `text`, made visible.
inline std::string ending(const std::string& text) {
  return visible(text.substr(text.size() - std::min<std::size_t>(text.size(), 60)));
}

// Compares a run's output with the expected text; where they differ, says so
// in a few lines: where, and how each ends.
inline testing::AssertionResult same_output(const std::string& out, const std::string& expected) {
  if (out == expected) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < out.size() && at < expected.size() && out[at] == expected[at])
    ++at;
  return testing::AssertionFailure()
         << "the output (" << out.size() << " bytes) differs from the expected (" << expected.size()
         << " bytes) from byte " << at << "\n  it ends:      \"" << ending(out)
         << "\"\n  expected end: \"" << ending(expected) << "\"";
}

using messages::cannot_read;
using messages::cannot_write;

}  // namespace sorvane::test
