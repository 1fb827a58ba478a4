// SPDX-License-Identifier: MIT
// Where the system has no workers for the writeback (Windows, macOS, the
// BSDs): nothing is ever handed over, so nothing waits.
#include "platform.hpp"

namespace sorvane {

// The members are those of the platforms that have workers, whose state
// they read.
// NOLINTBEGIN(readability-convert-member-functions-to-static)
WritebackWorkers::~WritebackWorkers() = default;

bool WritebackWorkers::start(const NativeFile&, std::int64_t, std::int64_t) {
  return false;
}

bool WritebackWorkers::started(std::int64_t) {
  return true;
}

bool WritebackWorkers::finish() {
  return true;
}
// NOLINTEND(readability-convert-member-functions-to-static)

}  // namespace sorvane
