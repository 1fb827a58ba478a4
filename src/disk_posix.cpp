// SPDX-License-Identifier: MIT
// The disk on POSIX systems without a call to pace the writeback: the bytes
// are written, then flushed once (flush_posix.cpp, flush_macos.cpp).
#include "disk.hpp"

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

}  // namespace sorvane
