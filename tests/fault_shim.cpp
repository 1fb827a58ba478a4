// SPDX-License-Identifier: MIT
// Preloaded into the program by the black-box tests to make the faults a real
// disk or file system can produce happen on demand, where nothing else can
// produce them reliably.  It acts on regular files only, and only as asked:
//
//   SORVANE_FAULT_READ_EIO_AT=OFFSET  reads of a read-only file stop at OFFSET
//                                     with a short count, then fail with EIO
//   SORVANE_FAULT_SHRINK_TO=SIZE      the first read of a read-only file first
//                                     truncates that file to SIZE bytes
//   SORVANE_FAULT_GROW_BY=SIZE        the first read of a read-only file first
//                                     adds SIZE bytes to that file's end, as
//                                     a copy still being made grows
//   SORVANE_FAULT_REWRITE_IN_PLACE=1  the first read of a read-only file first
//                                     changes that file's last byte through
//                                     its name and sets its time of last
//                                     change back, as `touch -d` would
//   SORVANE_FAULT_CLOSE=1             closing a file open for writing fails
//                                     with EIO after the file is closed
//   SORVANE_FAULT_FDATASYNC=ERROR     flushing a file open for writing to its disk
//                                     fails with ERROR (1 or EIO, EINVAL or
//                                     EOPNOTSUPP), as after a lost page write
//   SORVANE_FAULT_HIDE_IDENTITY=NAME  fstat of a file opened under the name
//                                     NAME, in any folder, tells another
//                                     device, as a name the system hides would
//   SORVANE_FAULT_SYNC_RANGE=ERROR    the first call that starts or waits for
//                                     the writeback of a file open for writing fails
//                                     with ERROR, as the kernel reports a lost
//                                     write once; a call with no flags, which
//                                     only asks whether the call exists, works
//   SORVANE_FAULT_SWAP_AFTER_OPEN=NAME  right after the first open of a file
//                                     named NAME to be written, NAME.swap is
//                                     renamed over NAME, as another program
//                                     may switch a link between the open and
//                                     any later look at the name
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);
using CloseFunction = int (*)(int);

std::int64_t setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? -1 : std::strtoll(value, nullptr, 10);
}

using FstatFunction = int (*)(int, struct stat*);
// The C library's own, by the name that programs built with 64-bit file
// offsets call, as the definition below is named too.
const auto real_fstat =
    reinterpret_cast<FstatFunction>(dlsym(RTLD_NEXT, sizeof(void*) == 8 ? "fstat" : "fstat64"));

// The path that `fd` was opened under, or "".
std::string path_of(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char path[4096];
  const ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// A file of the run: not one of the system's own, which /proc and /sys show
// as regular files too.
bool is_regular_file_opened_for(int fd, int access) {
  struct stat info {};
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != access || real_fstat(fd, &info) != 0 ||
      !S_ISREG(info.st_mode)) {
    return false;
  }
  const std::string path = path_of(fd);
  return !path.starts_with("/proc/") && !path.starts_with("/sys/");
}

// The destination opens to be read too, where it may.
bool is_regular_file_opened_for_writing(int fd) {
  return is_regular_file_opened_for(fd, O_WRONLY) || is_regular_file_opened_for(fd, O_RDWR);
}

// Whether the call that `name` makes fail is asked to, on this file.
bool asked_to_fail(const char* name, int fd) {
  return setting(name) == 1 && is_regular_file_opened_for_writing(fd);
}

// The error that the setting `name` asks for on this file, or 0.
int error_asked(const char* name, int fd) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_regular_file_opened_for_writing(fd)) return 0;
  const std::string error = value;
  if (error == "1" || error == "EIO") return EIO;
  if (error == "EINVAL") return EINVAL;
  if (error == "EOPNOTSUPP") return EOPNOTSUPP;
  std::abort();
}

bool resized = false;

// Sets the size of the file open as `fd` through its name, as another
// program would.
void resize(int fd, std::int64_t size) {
  resized = true;
  const std::string path = path_of(fd);
  if (!path.empty() && truncate(path.c_str(), size) != 0) std::abort();
}

// Changes the last byte of the file open as `fd` through its name, its
// time of last change kept.
void rewrite_in_place(int fd) {
  resized = true;
  struct stat info {};
  const int writer = open(path_of(fd).c_str(), O_RDWR);
  std::byte last{};
  if (writer < 0 || real_fstat(writer, &info) != 0 || info.st_size == 0 ||
      pread(writer, &last, 1, info.st_size - 1) != 1) {
    std::abort();
  }
  last ^= std::byte{0xff};
  const struct timespec times[] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, info.st_mtim};
  if (pwrite(writer, &last, 1, info.st_size - 1) != 1 || futimens(writer, times) != 0) std::abort();
  close(writer);
}

}  // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" ssize_t read(int fd, void* data, size_t size) {
  static const auto real_read = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
  if (!is_regular_file_opened_for(fd, O_RDONLY)) return real_read(fd, data, size);

  const std::int64_t shrink_to = setting("SORVANE_FAULT_SHRINK_TO");
  if (shrink_to >= 0 && !resized) resize(fd, shrink_to);
  const std::int64_t grow_by = setting("SORVANE_FAULT_GROW_BY");
  struct stat info {};
  if (grow_by >= 0 && !resized && real_fstat(fd, &info) == 0) resize(fd, info.st_size + grow_by);
  if (setting("SORVANE_FAULT_REWRITE_IN_PLACE") == 1 && !resized) rewrite_in_place(fd);

  const std::int64_t fail_at = setting("SORVANE_FAULT_READ_EIO_AT");
  if (fail_at >= 0) {
    const std::int64_t position = lseek(fd, 0, SEEK_CUR);
    if (position >= fail_at) {
      errno = EIO;
      return -1;
    }
    if (position + static_cast<std::int64_t>(size) > fail_at) {
      size = static_cast<size_t>(fail_at - position);
    }
  }
  return real_read(fd, data, size);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int fstat(int fd, struct stat* info) noexcept {
  const int result = real_fstat(fd, info);
  const char* hidden = std::getenv("SORVANE_FAULT_HIDE_IDENTITY");
  if (result == 0 && hidden != nullptr && S_ISREG(info->st_mode) &&
      path_of(fd).ends_with("/" + std::string(hidden))) {
    info->st_dev ^= 0x5a5a;
  }
  return result;
}

extern "C" int close(int fd) {
  static const auto real_close = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "close"));
  const bool fail = asked_to_fail("SORVANE_FAULT_CLOSE", fd);
  const int result = real_close(fd);
  if (fail) {
    errno = EIO;
    return -1;
  }
  return result;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int fdatasync(int fd) {
  static const auto real_fdatasync = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  if (const int error = error_asked("SORVANE_FAULT_FDATASYNC", fd)) {
    errno = error;
    return -1;
  }
  return real_fdatasync(fd);
}

namespace {

// Swaps NAME.swap over `path` once, where `path` names NAME and opened
// `flags` write.
void swap_after_open(const char* path, int flags) {
  static bool swapped = false;
  const char* name = std::getenv("SORVANE_FAULT_SWAP_AFTER_OPEN");
  if (swapped || name == nullptr || (flags & O_ACCMODE) == O_RDONLY) return;
  const std::string opened = path;
  if (opened != name && !opened.ends_with("/" + std::string(name))) return;
  swapped = true;
  if (rename((opened + ".swap").c_str(), path) != 0) std::abort();
}

template <class Open>
int open_and_swap(Open real_open, const char* path, int flags, va_list arguments) {
  const mode_t mode = (flags & O_CREAT) != 0 ? va_arg(arguments, mode_t) : 0;
  const int fd = real_open(path, flags, mode);
  if (fd >= 0) swap_after_open(path, flags);
  return fd;
}

using OpenFunction = int (*)(const char*, int, ...);

}  // namespace

// Both names of the C library's open, defined under their own symbols, as
// the headers may give `open` the other's.
// NOLINTBEGIN(cppcoreguidelines-pro-type-vararg,cert-dcl50-cpp)
extern "C" int shim_open(const char* path, int flags, ...) __asm__("open");
extern "C" int shim_open64(const char* path, int flags, ...) __asm__("open64");

extern "C" int shim_open(const char* path, int flags, ...) {
  static const auto real = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open"));
  va_list arguments;
  va_start(arguments, flags);
  const int fd = open_and_swap(real, path, flags, arguments);
  va_end(arguments);
  return fd;
}

extern "C" int shim_open64(const char* path, int flags, ...) {
  static const auto real = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open64"));
  va_list arguments;
  va_start(arguments, flags);
  const int fd = open_and_swap(real, path, flags, arguments);
  va_end(arguments);
  return fd;
}
// NOLINTEND(cppcoreguidelines-pro-type-vararg,cert-dcl50-cpp)

#ifdef __linux__
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int sync_file_range(int fd, off64_t offset, off64_t length, unsigned int flags) {
  using SyncFileRange = int (*)(int, off64_t, off64_t, unsigned int);
  static const auto real = reinterpret_cast<SyncFileRange>(dlsym(RTLD_NEXT, "sync_file_range"));
  static bool failed = false;
  if (const int error = error_asked("SORVANE_FAULT_SYNC_RANGE", fd);
      error != 0 && flags != 0 && !failed) {
    failed = true;
    errno = error;
    return -1;
  }
  return real(fd, offset, length, flags);
}
#endif
