// SPDX-License-Identifier: MIT
// Durability: how the destination's bytes are paced on their way to the
// disk while the run goes on, so that the percentage moves at the disk's
// pace, the memory held for the disk stays small, and the wait before
// "Done!" stays short.
#pragma once

#include <cstdint>

namespace sorvane {

struct ByteRange {
  std::int64_t offset;
  std::int64_t length;
  bool operator==(const ByteRange&) const = default;
};

// The calls that move written bytes to the disk; each returns false on an
// error of the disk, which ends the run.
class DiskSteps {
 public:
  virtual ~DiskSteps() = default;
  virtual bool start(ByteRange range) = 0;  // starts writing it back, without waiting
  virtual bool wait(ByteRange range) = 0;   // waits until it is written back
  virtual bool flush() = 0;                 // waits until the disk holds all that was written
};

class WritebackPacer {
 public:
  // Bytes go to the disk in windows of this size: each is started once it
  // has filled and the one before it waited for.  A disk with a cache of its
  // own is made to empty it once this many bytes have been written back since
  // it last did.  Both measured best on ext4 against writing everything, then
  // flushing.
  static constexpr std::int64_t window = std::int64_t{8} << 20;
  static constexpr std::int64_t flush_interval = std::int64_t{64} << 20;

  // Tells the pacer that `written` bytes have been written from offset 0 on,
  // and takes the steps that are due; false when one of them fails.
  bool written(std::int64_t written, DiskSteps& disk);

 private:
  std::int64_t started_ = 0;  // bytes whose writeback has been started
};

}  // namespace sorvane
