// SPDX-License-Identifier: MIT
// The disk on POSIX systems without a call to pace the writeback: the
// bytes are written, then flushed once.
#include <unistd.h>

#include "disk.hpp"
#include "io_loop.hpp"

namespace sorvane {

bool can_write_back(int) {
  return false;
}

bool start_writeback(int, std::int64_t, std::int64_t) {
  return true;
}

bool wait_for_writeback(int, std::int64_t, std::int64_t) {
  return true;
}

bool flush_to_disk(int fd) {
  return retry_on_eintr([&] { return ::fsync(fd); }) == 0;
}

}  // namespace sorvane
