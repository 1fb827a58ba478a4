// SPDX-License-Identifier: MIT
// Writeback: how the destination's bytes are paced on their way to the
// disk while the run goes on, so that the percentage moves at the disk's
// pace, the memory held for the disk stays small, and the wait before
// "Done!" stays short.
//
// The disk is flushed once, at the end, by the destination.  A flush during
// the run would stop the conversion for as long as the disk takes to empty
// its own cache, and a disk whose flush is slow would cost each run a fixed
// time per flush; without them the wait before "Done!" is for what the
// disk's cache still holds, which a copy's own final flush waits for too,
// after the copy's unwritten pages.
#pragma once

#include <cstdint>

namespace sorvane {

struct ByteRange {
  std::int64_t offset;
  std::int64_t length;
};

// The calls that move written bytes to the disk while the run goes on; each
// returns false on an error of the disk, which ends the run.  `now` reads a
// steady clock.
class DiskSteps {
 public:
  virtual ~DiskSteps() = default;
  virtual bool start(ByteRange range) = 0;  // starts writing it back, without waiting
  virtual bool wait(ByteRange range) = 0;   // waits until it is written back
  // Lets the page cache drop a range written back, which the run never
  // reads: new pages then come from the cache's own, not from memory the
  // system must find for them.
  virtual void forget(ByteRange range) = 0;
  virtual double now() = 0;  // seconds
};

class WritebackPacer {
 public:
  static constexpr std::int64_t mebibyte = std::int64_t{1} << 20;
  // Bytes go to the disk in windows: each is started once it has filled and
  // the one before it waited for, so that at most two windows are in memory.
  // A window is what the disk writes back in `window_time` at the pace it
  // has shown, within these bounds, starting from the smallest: a slow
  // disk's window stays small, so that the percentage never stops for long.
  static constexpr std::int64_t largest_window = 8 * mebibyte;
  static constexpr std::int64_t smallest_window = 1 * mebibyte;
  static constexpr double window_time = 0.25;
  // Tells the pacer that `written` bytes have been written from offset 0 on,
  // and takes the steps that are due; false when one of them fails.
  bool written(std::int64_t written, DiskSteps& disk);

 private:
  bool next_window(DiskSteps& disk);

  std::int64_t started_ = 0;  // bytes whose writeback has been started
  std::int64_t window_ = smallest_window;
  ByteRange previous_{0, 0};   // the window started last, not yet waited for
  double previous_done_ = -1;  // when the window before it was written back
};

}  // namespace sorvane
