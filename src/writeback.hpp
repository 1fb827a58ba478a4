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
// returns false on an error of the disk, which ends the run.
class DiskSteps {
 public:
  virtual ~DiskSteps() = default;
  virtual bool start(ByteRange range) = 0;  // starts writing it back, without waiting
  // Starts writing it back through the system's own workers, so that the
  // thread converts on meanwhile; false where the system has none for it,
  // and nothing is started.
  virtual bool hand_over(ByteRange range) = 0;
  virtual bool wait(ByteRange range) = 0;  // waits until it is written back, however started
  // Lets the page cache drop a range written back, which the run never
  // reads: new pages then come from the cache's own, not from memory the
  // system must find for them.
  virtual void forget(ByteRange range) = 0;
  virtual double now() = 0;          // seconds, on a steady clock
  virtual double thread_time() = 0;  // seconds of the processor the thread has used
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
  // Starting a window's writeback takes the thread's own processor time
  // where the file system checksums and places the pages as it writes them
  // back (btrfs: a third to a half of the run), which the system's workers
  // can take while the conversion goes on.  It gains only where the thread
  // sets the pace: the starts take `handover_share` of the time from the
  // first on in processor time, the thread is at work `busy_share` of it
  // (it waits for no read and no disk), and `windows_before_handover`
  // windows have shown both.  Elsewhere the starts are a tenth of the time
  // or less (ext4, xfs), or time spent waiting on the file system's locks,
  // or the run waits for the source's disk, and a hand-over would only
  // move that time or hold the reads up.
  static constexpr double handover_share = 0.25;
  static constexpr double busy_share = 0.95;
  static constexpr int windows_before_handover = 8;
  // Tells the pacer that `written` bytes have been written from offset 0 on,
  // and takes the steps that are due; false when one of them fails.
  bool written(std::int64_t written, DiskSteps& disk);

 private:
  bool next_window(DiskSteps& disk);
  bool start(ByteRange window, DiskSteps& disk);

  std::int64_t started_ = 0;  // bytes whose writeback has been started
  std::int64_t window_ = smallest_window;
  ByteRange previous_{0, 0};   // the window started last, not yet waited for
  double previous_done_ = -1;  // when the window before it was written back
  int windows_ = 0;            // windows started
  double first_start_ = 0;     // when the first was
  double first_busy_ = 0;      // and the processor time the thread had used by then
  double start_time_ = 0;      // processor time spent starting windows on the thread
  bool handing_over_ = false;
};

}  // namespace sorvane
