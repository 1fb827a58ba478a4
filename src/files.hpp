// SPDX-License-Identifier: MIT
// The two files of a run: the source image, read once from its start, and
// the destination image, written once from its start and made to last.
#pragma once

#include <cstdint>

#include "convert.hpp"
#include "identity.hpp"
#include "platform.hpp"
#include "refusals.hpp"
#include "signatures.hpp"
#include "writeback.hpp"

namespace sorvane {

class SourceFile final : public Source {
 public:
  // Opens an existing regular file or disk and measures it; false when it
  // cannot be opened, is of another kind, or has no end position.
  bool open(const char* path);
  std::int64_t byte_size() const { return byte_size_; }
  const FileFacts& facts() const { return facts_; }
  ImageFormat format() const { return format_; }
  std::int64_t read_full(std::span<std::byte> buffer) override;
  // Whether standard output goes to this file, under any name.
  bool is_standard_output() const;

 private:
  NativeFile file_;
  FileFacts facts_;
  std::int64_t byte_size_ = 0;
  ImageFormat format_ = ImageFormat::unknown;
};

// Whether standard output is a file that shows an image of 2056-byte
// records, which the program's text would be appended to.
bool standard_output_shows_an_original();

class DestinationFile final : public Destination {
 public:
  // Opens or creates `path` to receive an image of `image_size` bytes,
  // unless the order of refusals refuses it, the format its bytes show
  // included.  An existing file is not
  // emptied: it is written over in place, sector k only once record k has
  // been read, so that even the source under a name nothing ties loses no
  // byte before it is read.
  Refusal open(const char* path, const FileFacts& source, std::int64_t image_size);
  bool write_all(std::span<const std::byte> bytes) override;
  // Ends a completed conversion: the image on the disk, then a longer old
  // file's tail cut off, then that on the disk too, and the file closed.
  // False on any failure: a disk can fail a write long after accepting it,
  // and only the wait for it tells.
  bool complete();

 private:
  bool flush() const;

  NativeFile file_;
  bool on_disk_ = false;  // a disk file or a disk, not a pipe or a device
  bool paced_ = false;    // its writeback paced on the way
  std::int64_t old_size_ = 0;
  std::int64_t written_ = 0;
  WritebackPacer pacer_;
};

}  // namespace sorvane
