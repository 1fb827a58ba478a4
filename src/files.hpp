// SPDX-License-Identifier: MIT
// The two files of a run, and standard output as the run finds it: the
// source image, read once from its start; the destination image, written
// once from its start and made to last.  Each file's first bytes are read
// once, at opening, for the order of refusals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "convert.hpp"
#include "identity.hpp"
#include "platform.hpp"
#include "refusals.hpp"
#include "signatures.hpp"
#include "writeback.hpp"

namespace sorvane {

class SourceFile final : public Source {
 public:
  // Opens an existing regular file or disk, reads its first bytes and
  // measures it; false when it cannot be opened, is of another kind, or has
  // no end position.
  bool open(const char* path);
  std::int64_t byte_size() const { return byte_size_; }
  const FileFacts& facts() const { return facts_; }
  std::span<const std::byte> head() const { return head_; }
  ImageFormat format() const { return image_format(head_); }
  // Whether the disc's own structures say it spans more sectors than the
  // whole records hold: a download or a copy cut short.
  bool shorter_than_its_disc() const;
  std::int64_t read_full(std::span<std::byte> buffer) override;
  // Whether the file, read again now at its start, holds `bytes` there.
  bool starts_with(std::span<const std::byte> bytes) const;
  // Whether the file still has the size and times it had when it was
  // opened: a source still being written converts to an image of part of
  // it, and one rewritten in place changes its inode's time, which no
  // program can set back.
  bool unchanged() const;

 private:
  NativeFile file_;
  FileFacts facts_;
  std::span<const std::byte> head_;
  std::int64_t byte_size_ = 0;
  std::int64_t read_ = 0;       // bytes read from the start
  std::int64_t forgotten_ = 0;  // of which the page cache may drop these
};

// Standard output, told once a run: its facts, where it is a file that can
// be named, and the first bytes of its file.
class StandardOutput {
 public:
  void gather();
  // Its size and time told again, which the program's own text changes.
  void retell();
  const FileFacts* facts() const { return known_ ? &facts_ : nullptr; }
  std::span<const std::byte> head() const { return head_; }

 private:
  FileFacts facts_;
  bool known_ = false;
  std::span<const std::byte> head_;
};

class DestinationFile final : public Destination {
 public:
  // Looks at `path` before anything is made or written there: where nothing
  // is yet, the folder a new file would be made in; else the file, opened to
  // be written (and read where it may be) but never emptied, with its first
  // bytes read through the descriptor that writes it.
  void look_at(const char* path);
  bool is_new() const { return told_.folder != nullptr; }
  // Makes the file where nothing was, and looks at it as it then is.
  void create(const char* path);
  const DestinationFacts& facts() const { return told_; }
  // Readies a destination that no refusal stopped.  An existing file is
  // written over in place, sector k only once record k has been read, so
  // that even the source under a name nothing ties loses no byte before it
  // is read; false where a write shows it to be the source all the same.
  bool prepare(const SourceFile& source);
  bool write_all(std::span<const std::byte> bytes) override;
  // Ends a completed conversion: the image on the disk, then a longer old
  // file's tail cut off, then that on the disk too, its pages let go, and
  // the file closed.
  // False on any failure: a disk can fail a write long after accepting it,
  // and only the wait for it tells.
  bool complete();

 private:
  void open(const char* path);
  bool flush() const;
  bool writes_reach(const SourceFile& source);

  NativeFile file_;
  FileFacts facts_;
  FileFacts folder_;
  DestinationFacts told_;
  bool on_disk_ = false;  // a disk file or a disk, not a pipe or a device
  bool paced_ = false;    // its writeback paced on the way
  std::int64_t old_size_ = 0;
  std::int64_t written_ = 0;
  WritebackPacer pacer_;
  WritebackWorkers workers_;  // after the file: destroyed first, while it is open
};

}  // namespace sorvane
