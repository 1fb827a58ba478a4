// SPDX-License-Identifier: MIT
// File access for the platform: the source image and the destination image.
#pragma once

#include <cstdint>

#include "convert.hpp"
#include "durability.hpp"
#include "identity.hpp"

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
  // Whether standard output goes to this file, under any name.
  bool is_standard_output() const;

 private:
  friend class DestinationFile;
  FileHandle file_;
  FileFacts facts_;
  std::int64_t byte_size_ = 0;
};

enum class DestinationOpen { ok, cannot_create, same_file, standard_output, terminal };

class DestinationFile final : public Destination {
 public:
  // Opens or creates `path` for writing, unless it is the file of `source`
  // under any name, the file, pipe or terminal that standard output goes
  // to, or a terminal.  An existing file is emptied only where some of its
  // bytes differ from the source's at the same places, which shows that it
  // is another file; otherwise it is written over in place and cut to its
  // new length once every sector is written.
  DestinationOpen open(const char* path, const SourceFile& source);
  bool write_all(std::span<const std::byte> bytes) override;
  // Cuts a destination written over in place to the bytes written.
  bool cut();
  // Waits until a disk file or device holds every byte written: a disk can
  // fail a write long after accepting it, and only this wait tells.  Pipes
  // and devices such as /dev/null have nothing to wait for.
  bool flush();
  bool close() { return file_.close(); }

 private:
  FileHandle file_;
  bool on_disk_ = false;
  bool cut_at_end_ = false;
  std::int64_t written_ = 0;
  // Where the platform can pace the writeback of this file (not Windows).
  [[maybe_unused]] bool paced_ = false;
  [[maybe_unused]] WritebackPacer pacer_;
};

}  // namespace sorvane
