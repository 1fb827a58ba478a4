// SPDX-License-Identifier: MIT
// The disk on Linux: sync_file_range paces the writeback, fdatasync flushes.
#include <fcntl.h>
#include <unistd.h>

#include "disk.hpp"
#include "io_loop.hpp"

namespace sorvane {

namespace {

bool sync_range(int fd, std::int64_t offset, std::int64_t length, unsigned flags) {
  return retry_on_eintr([&] { return ::sync_file_range(fd, offset, length, flags); }) == 0;
}

}  // namespace

// With no flags the call does nothing but say whether it exists here (an
// emulator or an old kernel says ENOSYS) and takes this kind of file.
bool can_write_back(int fd) {
  return sync_range(fd, 0, 0, 0);
}

bool start_writeback(int fd, std::int64_t offset, std::int64_t length) {
  return sync_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

bool wait_for_writeback(int fd, std::int64_t offset, std::int64_t length) {
  return sync_range(
      fd, offset, length,
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
}

bool flush_to_disk(int fd) {
  return retry_on_eintr([&] { return ::fdatasync(fd); }) == 0;
}

}  // namespace sorvane
