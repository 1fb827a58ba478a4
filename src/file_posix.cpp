// SPDX-License-Identifier: MIT
// File access on POSIX: descriptors, file identity, and the wait for the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file.hpp"
#include "io_loop.hpp"

#ifdef __linux__
#include <linux/loop.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

namespace sorvane {

namespace {

int descriptor(const FileHandle& file) {
  return static_cast<int>(file.get());
}

struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity&) const = default;
};

#ifdef __linux__

// The file a loop device reads and writes, where `info` is one that is bound.
bool loop_backing_file(int fd, const struct stat& info, Identity& backing) {
  loop_info64 loop{};
  if (!S_ISBLK(info.st_mode) || ::ioctl(fd, LOOP_GET_STATUS64, &loop) != 0) return false;
  backing = {static_cast<dev_t>(loop.lo_device), static_cast<ino_t>(loop.lo_inode)};
  return true;
}

// Overlayfs and FUSE mirrors show another file system's file, inode number,
// size and times included, on a device of their own.
bool mirrors_other_files(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return true;  // cannot tell: assume the worst
  const auto type = static_cast<unsigned long>(info.f_type);
  return type == OVERLAYFS_SUPER_MAGIC || type == FUSE_SUPER_MAGIC;
}

bool same_modification_time(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Starts the disk writing `length` bytes from `offset` and, with `wait`,
// waits until it has.  Without this, a whole image can sit in memory
// waiting to be written, and the wait before "Done!" takes as long as the
// conversion did.
bool write_back(int fd, std::int64_t offset, std::int64_t length, bool wait) {
  const unsigned flags =
      wait ? SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER
           : SYNC_FILE_RANGE_WRITE;
  for (;;) {
    if (::sync_file_range(fd, offset, length, flags) == 0) return true;
    if (errno != EINTR) break;
  }
  // A file system or an emulator without it: the final flush still waits.
  return errno == ENOSYS || errno == EINVAL || errno == ESPIPE || errno == EOPNOTSUPP;
}

#else

bool loop_backing_file(int, const struct stat&, Identity&) {
  return false;
}

// Without a way to tell the file systems apart, every match is suspect.
bool mirrors_other_files(int) {
  return true;
}

bool same_modification_time(const struct stat& a, const struct stat& b) {
  return a.st_mtime == b.st_mtime;
}

bool write_back(int, std::int64_t, std::int64_t, bool) {
  return true;
}

#endif

// Whether two open files may be one file's bytes under two names: the same
// inode, the same device node, a loop device and its backing file, two loop
// devices over one file, or a file and its mirror.
bool same_file(int fd_a, const struct stat& a, int fd_b, const struct stat& b) {
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
  if (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode) && a.st_rdev == b.st_rdev) return true;

  Identity backing_a{};
  Identity backing_b{};
  const bool loop_a = loop_backing_file(fd_a, a, backing_a);
  const bool loop_b = loop_backing_file(fd_b, b, backing_b);
  if (loop_a && loop_b && backing_a == backing_b) return true;
  if (loop_a && backing_a == Identity{b.st_dev, b.st_ino}) return true;
  if (loop_b && backing_b == Identity{a.st_dev, a.st_ino}) return true;

  // A btrfs snapshot shows the same inode number, size and times on another
  // device too, but it is a copy of its own: only mirrors count.
  return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_ino == b.st_ino &&
         a.st_size == b.st_size && same_modification_time(a, b) &&
         (mirrors_other_files(fd_a) || mirrors_other_files(fd_b));
}

// Waits until the device holds the file's data.
bool sync_data(int fd) {
#ifdef F_FULLFSYNC
  // macOS: fsync() leaves the data in the drive's own cache; F_FULLFSYNC
  // empties it, where the file system can.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
  if (errno != ENOTSUP && errno != EINVAL) return false;
  return ::fsync(fd) == 0;
#else
  for (;;) {
    if (::fdatasync(fd) == 0) return true;
    if (errno != EINTR) return false;
  }
#endif
}

// The destination goes to the disk in windows: each one is started as it
// fills and the one before it waited for, so that the progress line moves at
// the disk's pace; and a disk with a cache of its own is made to empty it now
// and then, so that the wait before "Done!" stays short.  Both measured best
// on ext4 against writing everything, then flushing.
constexpr std::int64_t writeback_window = std::int64_t{8} << 20;
constexpr std::int64_t sync_interval = std::int64_t{64} << 20;

}  // namespace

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
  // macOS and the BSDs give a disk device no end position: it would convert
  // as an empty image.
  if (S_ISBLK(info.st_mode) && end == 0) return false;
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
  const int fd = descriptor(file_);

  struct stat source_info {};
  struct stat info {};
  struct stat output_info {};
  if (::fstat(descriptor(source.file_), &source_info) != 0 || ::fstat(fd, &info) != 0) {
    return DestinationOpen::cannot_create;
  }
  if (same_file(descriptor(source.file_), source_info, fd, info)) {
    return DestinationOpen::same_file;
  }
  // The image and the text would be mixed in one file or stream; the null
  // device takes both harmlessly.
  if (::fstat(STDOUT_FILENO, &output_info) == 0 &&
      same_file(STDOUT_FILENO, output_info, fd, info) &&
      (!S_ISCHR(info.st_mode) || ::isatty(fd) != 0)) {
    return DestinationOpen::standard_output;
  }
  // Devices such as /dev/null cannot be truncated and need not be.  An empty
  // file is left alone too: ext4 flushes a file truncated to zero when it is
  // closed, which would make every new destination wait for the disk twice.
  if (S_ISREG(info.st_mode) && info.st_size > 0 && ::ftruncate(fd, 0) != 0) {
    return DestinationOpen::cannot_create;
  }
  on_disk_ = S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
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
  while (on_disk_ && written_ - written_back_ >= writeback_window) {
    if (!write_back(fd, written_back_, writeback_window, false)) return false;
    if (written_back_ > 0 &&
        !write_back(fd, written_back_ - writeback_window, writeback_window, true)) {
      return false;
    }
    written_back_ += writeback_window;
    if (written_back_ % sync_interval == 0 && !sync_data(fd)) return false;
  }
  return true;
}

bool DestinationFile::flush() {
  return !on_disk_ || sync_data(descriptor(file_));
}

}  // namespace sorvane
