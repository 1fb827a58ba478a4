#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file.hpp"
#include "io_loop.hpp"

namespace sorvane {

bool stdout_is_terminal() {
  return ::isatty(STDOUT_FILENO) != 0;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    close();
    descriptor_ = other.release();
  }
  return *this;
}

int FileHandle::release() {
  const int descriptor = descriptor_;
  descriptor_ = -1;
  return descriptor;
}

bool FileHandle::close() {
  if (descriptor_ < 0) return false;
  // The descriptor is gone after close() whatever it returns, even on EINTR.
  return ::close(release()) == 0;
}

bool SourceFile::open(const char* path) {
  // Non-blocking so that a FIFO without a writer is refused, not waited on.
  file_ = FileHandle(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file_.is_open()) return false;

  struct stat info {};
  if (::fstat(file_.get(), &info) != 0) return false;
  if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) return false;
  if (::fcntl(file_.get(), F_SETFL, 0) != 0) return false;

  const off_t end = ::lseek(file_.get(), 0, SEEK_END);
  if (end < 0 || ::lseek(file_.get(), 0, SEEK_SET) != 0) return false;
  byte_size_ = end;
  return true;
}

std::int64_t SourceFile::read_full(std::span<std::byte> buffer) {
  return sorvane::read_full(buffer, [this](std::byte* data, std::size_t size) -> std::int64_t {
    return ::read(file_.get(), data, size);
  });
}

DestinationOpen DestinationFile::open(const char* path, const SourceFile& source) {
  file_ = FileHandle(::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
  if (!file_.is_open()) return DestinationOpen::cannot_create;

  struct stat source_info {};
  struct stat info {};
  if (::fstat(source.file_.get(), &source_info) != 0 || ::fstat(file_.get(), &info) != 0) {
    return DestinationOpen::cannot_create;
  }
  const bool same_inode = info.st_dev == source_info.st_dev && info.st_ino == source_info.st_ino;
  const bool same_device =
      S_ISBLK(info.st_mode) && S_ISBLK(source_info.st_mode) && info.st_rdev == source_info.st_rdev;
  if (same_inode || same_device) return DestinationOpen::same_file;
  // Devices such as /dev/null cannot be truncated and need not be.
  if (S_ISREG(info.st_mode) && ::ftruncate(file_.get(), 0) != 0) {
    return DestinationOpen::cannot_create;
  }
  return DestinationOpen::ok;
}

bool DestinationFile::write_all(std::span<const std::byte> bytes) {
  return sorvane::write_all(bytes, [this](const std::byte* data, std::size_t size) -> std::int64_t {
    return ::write(file_.get(), data, size);
  });
}

}  // namespace sorvane
