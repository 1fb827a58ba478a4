// SPDX-License-Identifier: MIT
// The flush on macOS, through the drive's own cache.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "disk.hpp"
#include "io_loop.hpp"

namespace sorvane {

// fsync() hands the data to the drive and reports any error of the disk;
// F_FULLFSYNC then empties the drive's cache, where the file system can: an
// ENOTSUP or EINVAL from it says that it cannot, not that a write was lost.
bool flush_to_disk(int fd) {
  if (retry_on_eintr([&] { return ::fsync(fd); }) != 0) return false;
  if (retry_on_eintr([&] { return ::fcntl(fd, F_FULLFSYNC); }) == 0) return true;
  return errno == ENOTSUP || errno == EINVAL;
}

}  // namespace sorvane
