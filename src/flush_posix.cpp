// SPDX-License-Identifier: MIT
// The flush on POSIX systems other than Linux and macOS.
#include <unistd.h>

#include "disk.hpp"
#include "io_loop.hpp"

namespace sorvane {

bool flush_to_disk(int fd) {
  return retry_on_eintr([&] { return ::fsync(fd); }) == 0;
}

}  // namespace sorvane
