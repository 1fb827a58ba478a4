// SPDX-License-Identifier: MIT
// File access for the platform: the source image and the destination image.
#pragma once

#include <cstdint>

#include "convert.hpp"

namespace sorvane {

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

enum class DestinationOpen { ok, cannot_create, same_file, standard_output };

class DestinationFile final : public Destination {
 public:
  // Opens or creates `path` for writing.  It is emptied only after it has
  // been found to be neither the file of `source`, under any name, nor the
  // file, pipe or terminal that standard output goes to.
  DestinationOpen open(const char* path, const SourceFile& source);
  bool write_all(std::span<const std::byte> bytes) override;
  // Waits until a disk file or device holds every byte written: a disk can
  // fail a write long after accepting it, and only this wait tells.  Pipes
  // and devices such as /dev/null have nothing to wait for.
  bool flush();
  bool close() { return file_.close(); }

 private:
  FileHandle file_;
  bool on_disk_ = false;
  // Bytes written so far, and of those, how many the disk was asked to take
  // as they were written (POSIX).
  [[maybe_unused]] std::int64_t written_ = 0;
  [[maybe_unused]] std::int64_t written_back_ = 0;
};

}  // namespace sorvane
