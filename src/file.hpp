// SPDX-License-Identifier: MIT
// File access for the platform: the source image and the destination image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert.hpp"

namespace sorvane {

// Readies the process for a run as a shell starts it: standard output shows
// each progress update as it is drawn when it is a console, and the console
// shows the paths as they are spelled; a write past the file size limit, or
// to an output whose reader has gone, fails instead of ending the process.
void prepare_process();

// The command-line arguments, program name first, as the byte strings the
// platform's file names are made of (UTF-8 on Windows).
std::vector<std::string> command_line(int argc, char** argv);

// Owns one open file of the platform (a descriptor, or a Windows handle) and
// closes it on destruction.
class FileHandle {
 public:
  static constexpr std::intptr_t none = -1;

  FileHandle() = default;
  explicit FileHandle(std::intptr_t handle) : handle_(handle) {}
  FileHandle(FileHandle&& other) noexcept : handle_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.release();
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }

  bool is_open() const { return handle_ != none; }
  std::intptr_t get() const { return handle_; }
  std::intptr_t release() {
    const std::intptr_t handle = handle_;
    handle_ = none;
    return handle;
  }
  bool close();  // true when the file was open and closed cleanly

 private:
  std::intptr_t handle_ = none;
};

class SourceFile final : public Source {
 public:
  // Opens an existing regular file or block device and measures it; false
  // when it cannot be opened, is of another kind, or has no end position.
  bool open(const char* path);
  std::int64_t byte_size() const { return byte_size_; }
  std::int64_t read_full(std::span<std::byte> buffer) override;

 private:
  friend class DestinationFile;
  FileHandle file_;
  std::int64_t byte_size_ = 0;
};

enum class DestinationOpen { ok, cannot_create, same_file };

class DestinationFile final : public Destination {
 public:
  // Opens or creates `path` for writing.  It is emptied only after it has
  // been found to be a different file from `source`.
  DestinationOpen open(const char* path, const SourceFile& source);
  bool write_all(std::span<const std::byte> bytes) override;
  bool close() { return file_.close(); }

 private:
  FileHandle file_;
};

}  // namespace sorvane
