// SPDX-License-Identifier: MIT
// File access on POSIX: descriptors, and file identity by device and inode.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "file.hpp"
#include "io_loop.hpp"

namespace sorvane {

namespace {

int descriptor(const FileHandle& file) {
  return static_cast<int>(file.get());
}

}  // namespace

void prepare_process() {
  if (::isatty(STDOUT_FILENO) != 0) std::setvbuf(stdout, nullptr, _IONBF, 0);
  // The image is the job and the text only reports it: a reader of the text
  // that leaves (`| head`, a pager) must not end the conversion, and a full
  // destination must end it with its message, not with SIGXFSZ.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

std::vector<std::string> command_line(int argc, char** argv) {
  return {argv, argv + argc};
}

bool FileHandle::close() {
  if (!is_open()) return false;
  // The descriptor is gone after close() whatever it returns, even on EINTR.
  return ::close(static_cast<int>(release())) == 0;
}

bool SourceFile::open(const char* path) {
  // Non-blocking so that a FIFO without a writer is refused, not waited on.
  file_ = FileHandle(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file_.is_open()) return false;

  struct stat info {};
  if (::fstat(descriptor(file_), &info) != 0) return false;
  if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) return false;
  if (::fcntl(descriptor(file_), F_SETFL, 0) != 0) return false;

  const off_t end = ::lseek(descriptor(file_), 0, SEEK_END);
  if (end < 0 || ::lseek(descriptor(file_), 0, SEEK_SET) != 0) return false;
  byte_size_ = end;
  return true;
}

std::int64_t SourceFile::read_full(std::span<std::byte> buffer) {
  return sorvane::read_full(buffer, [this](std::byte* data, std::size_t size) -> std::int64_t {
    return ::read(descriptor(file_), data, size);
  });
}

DestinationOpen DestinationFile::open(const char* path, const SourceFile& source) {
  file_ = FileHandle(::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
  if (!file_.is_open()) return DestinationOpen::cannot_create;

  struct stat source_info {};
  struct stat info {};
  if (::fstat(descriptor(source.file_), &source_info) != 0 ||
      ::fstat(descriptor(file_), &info) != 0) {
    return DestinationOpen::cannot_create;
  }
  const bool same_inode = info.st_dev == source_info.st_dev && info.st_ino == source_info.st_ino;
  const bool same_device =
      S_ISBLK(info.st_mode) && S_ISBLK(source_info.st_mode) && info.st_rdev == source_info.st_rdev;
  if (same_inode || same_device) return DestinationOpen::same_file;
  // Devices such as /dev/null cannot be truncated and need not be.  An empty
  // file is left alone too: ext4 flushes a file truncated to zero when it is
  // closed, which would make every new destination wait for the disk.
  if (S_ISREG(info.st_mode) && info.st_size > 0 && ::ftruncate(descriptor(file_), 0) != 0) {
    return DestinationOpen::cannot_create;
  }
  return DestinationOpen::ok;
}

bool DestinationFile::write_all(std::span<const std::byte> bytes) {
  return sorvane::write_all(bytes, [this](const std::byte* data, std::size_t size) -> std::int64_t {
    return ::write(descriptor(file_), data, size);
  });
}

}  // namespace sorvane
