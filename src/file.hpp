// File access for the platform: the source image and the destination image.
#pragma once

#include <cstdint>

#include "convert.hpp"

namespace sorvane {

bool stdout_is_terminal();

// Owns one open file and closes it on destruction.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int descriptor) : descriptor_(descriptor) {}
  FileHandle(FileHandle&& other) noexcept : descriptor_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }

  bool is_open() const { return descriptor_ >= 0; }
  int get() const { return descriptor_; }
  int release();
  bool close();  // true when the file was open and closed cleanly

 private:
  int descriptor_ = -1;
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
