// SPDX-License-Identifier: MIT
#include "writeback.hpp"

#include <algorithm>

namespace sorvane {

bool WritebackPacer::written(std::int64_t written, DiskSteps& disk) {
  while (written - started_ >= window_) {
    if (!next_window(disk)) return false;
  }
  return true;
}

bool WritebackPacer::next_window(DiskSteps& disk) {
  const ByteRange window{started_, window_};
  if (!start(window, disk)) return false;
  if (previous_.length > 0) {
    if (!disk.wait(previous_)) return false;
    disk.forget(previous_);
    // From one window written back to the next: the pace of the disk, or of
    // the conversion where the disk keeps up.
    const double done = disk.now();
    if (previous_done_ >= 0 && done > previous_done_) {
      const auto fits = static_cast<std::int64_t>(static_cast<double>(previous_.length) /
                                                  (done - previous_done_) * window_time);
      // It grows by no more than double at a time: one quick wait says
      // little about the disk.
      window_ = std::clamp(fits / mebibyte * mebibyte, smallest_window,
                           std::min(largest_window, 2 * window_));
    }
    previous_done_ = done;
  }
  previous_ = window;
  started_ += window.length;
  return true;
}

bool WritebackPacer::start(ByteRange window, DiskSteps& disk) {
  if (windows_++ == 0) {
    first_start_ = disk.now();
    first_busy_ = disk.thread_time();
  }
  if (handing_over_) {
    if (disk.hand_over(window)) return true;
    // The system has no workers for it, or none free: the thread starts
    // it, and the share decides again.
    handing_over_ = false;
  }
  const double before = disk.thread_time();
  if (!disk.start(window)) return false;
  const double busy = disk.thread_time();
  start_time_ += busy - before;
  const double time = disk.now() - first_start_;
  handing_over_ = windows_ >= windows_before_handover && start_time_ > handover_share * time &&
                  busy - first_busy_ >= busy_share * time;
  return true;
}

}  // namespace sorvane
