// SPDX-License-Identifier: MIT
// File access on POSIX: descriptors, the destination's rules, and its way
// to the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "convert.hpp"
#include "disk.hpp"
#include "facts.hpp"
#include "file.hpp"
#include "io_loop.hpp"

namespace sorvane {

namespace {

int descriptor(const FileHandle& file) {
  return static_cast<int>(file.get());
}

class PosixDisk final : public DiskSteps {
 public:
  explicit PosixDisk(int fd) : fd_(fd) {}
  bool start(ByteRange range) override { return start_writeback(fd_, range.offset, range.length); }
  bool wait(ByteRange range) override {
    return wait_for_writeback(fd_, range.offset, range.length);
  }
  bool flush() override { return flush_to_disk(fd_); }
  double now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  int fd_;
};

bool read_at(int fd, std::span<std::byte> buffer, std::int64_t offset) {
  const std::int64_t n = retry_on_eintr(
      [&] { return ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset)); });
  return n == static_cast<std::int64_t>(buffer.size());
}

// Whether the existing destination at `path`, open as `fd`, holds other
// bytes than the source at one of the sample places: proof that the two are
// different files, whatever names the system gives them.  Anything short
// of it (the same bytes, nothing in common to compare, a destination that
// cannot be read) proves nothing.
bool shown_to_differ(const char* path, const FileFacts& destination, const SourceFile& source,
                     int source_fd) {
  const FileHandle reader(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat info {};
  if (!reader.is_open() || ::fstat(descriptor(reader), &info) != 0 ||
      static_cast<std::uint64_t>(info.st_dev) != destination.file().device ||
      static_cast<std::uint64_t>(info.st_ino) != destination.file().inode) {
    return false;
  }
  const std::int64_t common = std::min(source.byte_size(), destination.file().size);
  if (common <= 0) return false;
  std::byte source_bytes[sample_size];
  std::byte destination_bytes[sample_size];
  const auto length = static_cast<std::size_t>(std::min(sample_size, common));
  for (std::int64_t index = 0; index < sample_count; ++index) {
    const std::int64_t offset = sample_offset(index, common);
    if (!read_at(source_fd, std::span(source_bytes, length), offset) ||
        !read_at(descriptor(reader), std::span(destination_bytes, length), offset)) {
      return false;
    }
    if (std::memcmp(source_bytes, destination_bytes, length) != 0) return true;
  }
  return false;
}

bool output_facts(FileFacts& facts) {
  return gather_facts(STDOUT_FILENO, facts);
}

}  // namespace

bool FileHandle::close() {
  if (!is_open()) return false;
  // The descriptor is gone after close() whatever it returns, even on EINTR.
  return ::close(static_cast<int>(release())) == 0;
}

bool SourceFile::open(const char* path) {
  // Non-blocking so that a FIFO without a writer is refused, not waited on.
  file_ = FileHandle(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file_.is_open() || !gather_facts(descriptor(file_), facts_)) return false;
  const FileKind kind = facts_.file().kind;
  if (kind != FileKind::regular && kind != FileKind::block_device) return false;
  if (::fcntl(descriptor(file_), F_SETFL, 0) != 0) return false;

  const off_t end = ::lseek(descriptor(file_), 0, SEEK_END);
  if (end < 0 || ::lseek(descriptor(file_), 0, SEEK_SET) != 0) return false;
  // macOS and the BSDs give a disk device no end position: it would convert
  // as an empty image.
  if (kind == FileKind::block_device && end == 0) return false;
  byte_size_ = end;
  return true;
}

std::int64_t SourceFile::read_full(std::span<std::byte> buffer) {
  return sorvane::read_full(buffer, [this](std::byte* data, std::size_t size) -> std::int64_t {
    return ::read(descriptor(file_), data, size);
  });
}

bool SourceFile::is_standard_output() const {
  FileFacts output;
  return output_facts(output) && may_be_same_file(output, facts_);
}

DestinationOpen DestinationFile::open(const char* path, const SourceFile& source) {
  file_ = FileHandle(::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
  if (!file_.is_open()) return DestinationOpen::cannot_create;
  const int fd = descriptor(file_);
  FileFacts facts;
  if (!gather_facts(fd, facts)) return DestinationOpen::cannot_create;
  const FileName& file = facts.file();

  if (may_be_same_file(source.facts_, facts)) return DestinationOpen::same_file;
  // The image and the text would be mixed in one file or stream; the null
  // device takes both harmlessly.
  FileFacts output;
  if (output_facts(output) && may_be_same_file(output, facts) &&
      (file.kind != FileKind::character_device || facts.terminal)) {
    return DestinationOpen::standard_output;
  }
  if (facts.terminal) return DestinationOpen::terminal;

  // Devices such as /dev/null cannot be truncated and need not be.  An empty
  // file is left alone too: ext4 flushes a file truncated to zero when it is
  // closed, which would make every new destination wait for the disk twice.
  if (file.kind == FileKind::regular && file.size > 0) {
    if (!shown_to_differ(path, facts, source, descriptor(source.file_))) {
      cut_at_end_ = true;
    } else if (::ftruncate(fd, 0) != 0) {
      return DestinationOpen::cannot_create;
    }
  }
  on_disk_ = file.kind == FileKind::regular || file.kind == FileKind::block_device;
  paced_ = on_disk_ && can_write_back(fd);
  pacer_ = WritebackPacer(split_records(source.byte_size()).record_count * sector_size);
  return DestinationOpen::ok;
}

bool DestinationFile::write_all(std::span<const std::byte> bytes) {
  const int fd = descriptor(file_);
  if (!sorvane::write_all(bytes, [fd](const std::byte* data, std::size_t size) -> std::int64_t {
        return ::write(fd, data, size);
      })) {
    return false;
  }
  written_ += static_cast<std::int64_t>(bytes.size());
  PosixDisk disk(fd);
  return !paced_ || pacer_.written(written_, disk);
}

bool DestinationFile::cut() {
  return !cut_at_end_ ||
         retry_on_eintr([&] { return ::ftruncate(descriptor(file_), written_); }) == 0;
}

bool DestinationFile::flush() {
  return !on_disk_ || flush_to_disk(descriptor(file_));
}

}  // namespace sorvane
