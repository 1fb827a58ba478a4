// SPDX-License-Identifier: MIT
#include "durability.hpp"

namespace sorvane {

bool WritebackPacer::written(std::int64_t written, DiskSteps& disk) {
  while (written - started_ >= window) {
    if (!disk.start({started_, window})) return false;
    // At 16 MiB written, the second window is already started when the first is waited for.
    if (started_ > 0 && !disk.wait({started_ - window, window})) return false;
    started_ += window;
    // Steps of 8 MiB land exactly on 64 MiB, so every eighth window flushes.
    if (started_ % flush_interval == 0 && !disk.flush()) return false;
  }
  return true;
}

}  // namespace sorvane
