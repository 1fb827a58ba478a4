// SPDX-License-Identifier: MIT
// A slow disk for the bench: a FUSE file system with the one file "disk",
// kept in a backing file, whose writes are paced to a rate, as a USB stick
// or a memory card writes, or, with a write cache, as a drive or a virtual
// disk's host does: a write returns once it fits in the cache, which empties
// at the rate, and a flush waits until the cache is empty, then for the
// flush's own time, as a host's journal and its drives take.  A loop device
// over "disk" makes it a block device for a real file system.
//   slow_disk MOUNT-POINT BACKING-FILE MIB-PER-SECOND [CACHE-MIB [FLUSH-MS]]
// It runs in the background once mounted; umount ends it.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "fuse_disk.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int backing = -1;
double bytes_per_second = 0;
double cache_bytes = 0;
Clock::duration flush_time{};
// When the disk has written everything it was given.
Clock::time_point idle_from;

Clock::duration time_for(double bytes) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(bytes / bytes_per_second));
}

int get_attributes(const char* path, struct stat* info, fuse_file_info* /* file */) {
  *info = {};
  const std::string_view name = path;
  if (name == "/") {
    info->st_mode = S_IFDIR | 0755;
    info->st_nlink = 2;
  } else if (name == "/disk") {
    struct stat backing_info {};
    if (fstat(backing, &backing_info) != 0) return -errno;
    info->st_mode = S_IFREG | 0600;
    info->st_nlink = 1;
    info->st_size = backing_info.st_size;
  } else {
    return -ENOENT;
  }
  return 0;
}

int open_file(const char* path, fuse_file_info* /* file */) {
  return std::string_view(path) == "/disk" ? 0 : -ENOENT;
}

int read_file(const char* /* path */, char* buffer, size_t size, off_t offset, fuse_file_info*) {
  const ssize_t n = pread(backing, buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

// Each write takes its share of the rate after the writes before it, as a
// disk's queue does; time the disk spent idle is not saved up.  With a
// cache, the write waits only until what is still to be written fits in it.
int write_file(const char* /* path */, const char* buffer, size_t size, off_t offset,
               fuse_file_info*) {
  idle_from = std::max(idle_from, Clock::now()) + time_for(static_cast<double>(size));
  std::this_thread::sleep_until(idle_from - time_for(cache_bytes));
  const ssize_t n = pwrite(backing, buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int flush_file(const char* /* path */, int /* data_only */, fuse_file_info*) {
  idle_from = std::max(idle_from, Clock::now()) + flush_time;
  std::this_thread::sleep_until(idle_from);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6 || std::atof(argv[3]) <= 0) {
    std::fprintf(
        stderr,
        "usage: slow_disk MOUNT-POINT BACKING-FILE MIB-PER-SECOND [CACHE-MIB [FLUSH-MS]]\n");
    return 2;
  }
  // Written through to the backing file's disk, so that nothing the slow
  // disk took waits in memory as the backing file's own dirty pages.
  backing = open(argv[2], O_RDWR | O_DSYNC);
  if (backing < 0) {
    std::perror(argv[2]);
    return 1;
  }
  bytes_per_second = std::atof(argv[3]) * 1024 * 1024;
  if (argc >= 5) cache_bytes = std::atof(argv[4]) * 1024 * 1024;
  if (argc >= 6)
    flush_time = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::atof(argv[5]) / 1000));
  fuse_operations operations{};
  operations.getattr = get_attributes;
  operations.open = open_file;
  operations.read = read_file;
  operations.write = write_file;
  operations.fsync = flush_file;
  // One thread, so that the writes are paced one after another.
  return serve_fuse_disk("slow_disk", argv[1], argv[2], operations);
}
