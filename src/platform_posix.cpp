// SPDX-License-Identifier: MIT
// The platform on POSIX: descriptors, what fstat tells, the way to the disk
// and the process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "io_loop.hpp"
#include "platform.hpp"
#ifdef __linux__
#include "platform_linux.hpp"
#endif

namespace sorvane {

namespace {

constexpr std::size_t path_capacity = 4096;

int descriptor(const NativeFile& file) {
  return static_cast<int>(file.get());
}

NativeFile opened(const char* path, int flags, mode_t mode = 0) {
  return NativeFile(retry_on_eintr([&] { return ::open(path, flags | O_CLOEXEC, mode); }));
}

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISBLK(mode)) return FileKind::block_device;
  if (S_ISCHR(mode)) return FileKind::character_device;
  if (S_ISDIR(mode)) return FileKind::folder;
  return FileKind::other;
}

std::int64_t nanoseconds(const struct timespec& time) {
  return nanoseconds_from(time.tv_sec, 1'000'000'000, time.tv_nsec);
}

std::int64_t modified_ns(const struct stat& info) {
#ifdef __APPLE__
  return nanoseconds(info.st_mtimespec);
#else
  return nanoseconds(info.st_mtim);
#endif
}

std::int64_t changed_ns(const struct stat& info) {
#ifdef __APPLE__
  return nanoseconds(info.st_ctimespec);
#else
  return nanoseconds(info.st_ctim);
#endif
}

// What a character device does with what is written to it.  Only the null
// device is known to take any stream harmlessly; any other (a tape, a
// serial line, /dev/zero, and on macOS and the BSDs a raw disk, which would
// miss the full flush of a disk) is refused.
CharacterDevice use_of(int fd, dev_t device) {
  if (::isatty(fd) != 0) return CharacterDevice::terminal;
  struct stat null {};
  return ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && null.st_rdev == device
             ? CharacterDevice::sink
             : CharacterDevice::other;
}

}  // namespace

bool name_facts(int fd, NameFacts& name) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  name.kind = kind_of(info.st_mode);
  name.device = static_cast<std::uint64_t>(info.st_dev);
  name.inode = static_cast<std::uint64_t>(info.st_ino);
  name.special_device = static_cast<std::uint64_t>(info.st_rdev);
  name.whole_disk = name.special_device;
  name.size = info.st_size;
  name.modified_ns = modified_ns(info);
  name.changed_ns = changed_ns(info);
  name.shows = {};
  name.shows.add(name.device);
  return true;
}

namespace {

bool size_and_time_of(int fd, std::int64_t& size, std::int64_t& modified,
                      std::int64_t* changed = nullptr) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  size = info.st_size;
  modified = modified_ns(info);
  if (changed != nullptr) *changed = changed_ns(info);
  return true;
}

bool facts_of(int fd, FileFacts& facts) {
  NameFacts& name = facts.names[0];
  if (!name_facts(fd, name)) return false;
  facts.count = 1;
  if (name.kind == FileKind::character_device)
    facts.character_device = use_of(fd, static_cast<dev_t>(name.special_device));
#ifdef __linux__
  add_linux_facts(fd, facts);
#else
  // Elsewhere a view cannot be told from an ordinary file system.
  name.shows.any = true;
#endif
  return true;
}

}  // namespace

bool NativeFile::close() {
  if (!is_open()) return false;
  return ::close(static_cast<int>(release())) == 0;
}

NativeFile open_to_read(const char* path) {
  return opened(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
}

bool ready_to_read(const NativeFile& file) {
  return ::fcntl(descriptor(file), F_SETFL, 0) == 0;
}

// A FIFO or a device opens to be written alone, as a FIFO opened to be read
// too would never wait for its reader, nor let it see the end.
NativeFile open_to_write(const char* path, bool& readable) {
  struct stat info {};
  if (::stat(path, &info) != 0 || S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) {
    NativeFile file = opened(path, O_RDWR | O_CREAT | O_NOCTTY, 0666);
    readable = file.is_open();
    if (readable) return file;
  }
  readable = false;
  return opened(path, O_WRONLY | O_CREAT | O_NOCTTY, 0666);
}

bool claim_disk([[maybe_unused]] NativeFile& file, [[maybe_unused]] const char* path) {
#ifdef __linux__
  // O_EXCL without O_CREAT claims a block device: EBUSY while a file system
  // is mounted on it or on one of its partitions, or a program holds it.
  struct stat before {};
  if (::fstat(descriptor(file), &before) != 0) return false;
  // A file that a loop device in use reads and writes is held as its disk is.
  if (S_ISREG(before.st_mode)) {
    return !loop_over_in_use(static_cast<std::uint64_t>(before.st_dev),
                             static_cast<std::uint64_t>(before.st_ino));
  }
  if (!S_ISBLK(before.st_mode)) return true;
  const int flags = ::fcntl(descriptor(file), F_GETFL);
  if (flags == -1) return false;
  NativeFile claimed = opened(path, (flags & O_ACCMODE) | O_NOCTTY | O_EXCL);
  struct stat after {};
  if (!claimed.is_open() || ::fstat(descriptor(claimed), &after) != 0 ||
      after.st_rdev != before.st_rdev) {
    return false;
  }
  file = std::move(claimed);
#endif
  return true;
}

namespace {

// Where a new file named `path` would be made: the folder part of the name,
// or of the target of each link that leads nowhere, in `folder`.  False
// where the name holds too many links or too long a name to tell.
bool folder_of_new_file(const char* path, char (&folder)[path_capacity]) {
  // Out of the stack, which may be small.
  static char name[path_capacity];
  static char target[path_capacity];
  static char joined[path_capacity];
  if (std::snprintf(name, sizeof name, "%s", path) >= static_cast<int>(sizeof name)) return false;
  for (int links = 0; links < 40; ++links) {
    struct stat info {};
    if (::lstat(name, &info) != 0 || !S_ISLNK(info.st_mode)) {
      const char* const slash = std::strrchr(name, '/');
      if (slash == nullptr) {
        std::snprintf(folder, sizeof folder, ".");
      } else {
        std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(slash - name + 1), name);
      }
      return true;
    }
    const ssize_t length = ::readlink(name, target, sizeof target - 1);
    if (length < 0) return false;
    target[length] = '\0';
    const char* const slash = std::strrchr(name, '/');
    if (target[0] == '/' || slash == nullptr) {
      std::snprintf(name, sizeof name, "%s", target);
    } else {
      if (std::snprintf(joined, sizeof joined, "%.*s%s", static_cast<int>(slash - name + 1), name,
                        target) >= static_cast<int>(sizeof joined)) {
        return false;
      }
      std::snprintf(name, sizeof name, "%s", joined);
    }
  }
  return false;
}

char new_file_folder[path_capacity];

}  // namespace

bool gather_folder_facts(const char* path, bool& exists, FileFacts& facts) {
  struct stat info {};
  exists = ::stat(path, &info) == 0 || errno != ENOENT;
  if (exists) return true;
  if (!folder_of_new_file(path, new_file_folder)) return false;
#ifdef O_PATH
  const NativeFile folder = opened(new_file_folder, O_PATH | O_DIRECTORY);
#else
  const NativeFile folder = opened(new_file_folder, O_RDONLY | O_DIRECTORY);
#endif
  return folder.is_open() && facts_of(descriptor(folder), facts);
}

bool gather_facts(const NativeFile& file, const char* /* path */, FileFacts& facts) {
  return facts_of(descriptor(file), facts);
}

bool standard_output_facts(FileFacts& facts) {
  return facts_of(STDOUT_FILENO, facts);
}

bool standard_output_size_and_time(std::int64_t& size, std::int64_t& modified) {
  return size_and_time_of(STDOUT_FILENO, size, modified);
}

// Opened without waiting, should the name have come to stand for a FIFO,
// and kept only where it is standard output's own file.
NativeFile open_standard_output_to_read() {
  NativeFile reader = opened("/dev/stdout", O_RDONLY | O_NOCTTY | O_NONBLOCK);
  struct stat written {};
  struct stat read {};
  if (!reader.is_open() || ::fstat(STDOUT_FILENO, &written) != 0 ||
      ::fstat(descriptor(reader), &read) != 0 || written.st_dev != read.st_dev ||
      written.st_ino != read.st_ino || !ready_to_read(reader)) {
    return {};
  }
  return reader;
}

bool measure(const NativeFile& file, std::int64_t& byte_size) {
  const off_t end = ::lseek(descriptor(file), 0, SEEK_END);
  if (end < 0 || ::lseek(descriptor(file), 0, SEEK_SET) != 0) return false;
  byte_size = end;
  return true;
}

bool size_and_time(const NativeFile& file, std::int64_t& size, std::int64_t& modified,
                   std::int64_t& changed) {
  return size_and_time_of(descriptor(file), size, modified, &changed);
}

std::int64_t read_some(const NativeFile& file, std::byte* data, std::size_t size) {
  return ::read(descriptor(file), data, size);
}

std::int64_t read_some_at(const NativeFile& file, std::byte* data, std::size_t size,
                          std::int64_t offset) {
  return ::pread(descriptor(file), data, size, static_cast<off_t>(offset));
}

std::int64_t write_some(const NativeFile& file, const std::byte* data, std::size_t size) {
  return ::write(descriptor(file), data, size);
}

std::int64_t write_some_at(const NativeFile& file, const std::byte* data, std::size_t size,
                           std::int64_t offset) {
  return ::pwrite(descriptor(file), data, size, static_cast<off_t>(offset));
}

bool truncate_to(const NativeFile& file, std::int64_t size) {
  return retry_on_eintr([&] { return ::ftruncate(descriptor(file), size); }) == 0;
}

#ifdef __linux__
namespace {
bool sync_range(const NativeFile& file, std::int64_t offset, std::int64_t length, unsigned flags) {
  return retry_on_eintr(
             [&] { return ::sync_file_range(descriptor(file), offset, length, flags); }) == 0;
}
}  // namespace

// With no flags the call does nothing but say whether it exists here (an
// emulator or an old kernel says ENOSYS) and takes this kind of file.
bool can_write_back(const NativeFile& file) {
  return sync_range(file, 0, 0, 0);
}

bool start_writeback(const NativeFile& file, std::int64_t offset, std::int64_t length) {
  return sync_range(file, offset, length, SYNC_FILE_RANGE_WRITE);
}

bool wait_for_writeback(const NativeFile& file, std::int64_t offset, std::int64_t length) {
  return sync_range(
      file, offset, length,
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
}
#else
// Without a call to pace the writeback the bytes are written, then flushed once.
bool can_write_back(const NativeFile&) {
  return false;
}
bool start_writeback(const NativeFile&, std::int64_t, std::int64_t) {
  return true;
}
bool wait_for_writeback(const NativeFile&, std::int64_t, std::int64_t) {
  return true;
}
#endif

bool flush_to_disk(const NativeFile& file) {
  const int fd = descriptor(file);
#if defined(__linux__)
  return retry_on_eintr([&] { return ::fdatasync(fd); }) == 0;
#elif defined(__APPLE__)
  // fsync() hands the data to the drive and reports any error of the disk;
  // F_FULLFSYNC then empties the drive's cache, where the file system can: an
  // ENOTSUP or EINVAL from it says that it cannot, not that a write was lost.
  if (retry_on_eintr([&] { return ::fsync(fd); }) != 0) return false;
  if (retry_on_eintr([&] { return ::fcntl(fd, F_FULLFSYNC); }) == 0) return true;
  return errno == ENOTSUP || errno == EINVAL;
#else
  return retry_on_eintr([&] { return ::fsync(fd); }) == 0;
#endif
}

void forget_cached([[maybe_unused]] const NativeFile& file, [[maybe_unused]] std::int64_t offset,
                   [[maybe_unused]] std::int64_t length) {
#ifdef __linux__
  ::posix_fadvise(descriptor(file), offset, length, POSIX_FADV_DONTNEED);
#endif
}

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double thread_seconds() {
  timespec used{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

bool prepare_process() {
  // A descriptor the caller closed (`>&-`) would be the next one opened: the
  // destination would then receive the progress text.
  for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(standard, F_GETFD) == -1 && errno == EBADF) {
      const int null = retry_on_eintr([] { return ::open("/dev/null", O_RDWR); });
      if (null != standard) {
        if (null >= 0) ::close(null);
        return false;
      }
    }
  }
  // One write per piece of text, which at one update per 128 records is
  // nothing beside the records' own writes.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // The image is the job and the text only reports it: a reader of the text
  // that leaves (`| head`, a pager) must not end the conversion, and a full
  // destination must end it with its message, not with SIGXFSZ.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  return true;
}

std::span<char* const> command_line(int argc, char** argv) {
  return {argv, static_cast<std::size_t>(argc)};
}

}  // namespace sorvane
