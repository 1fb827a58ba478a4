// SPDX-License-Identifier: MIT
#include "writeback.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sorvane {
namespace {

constexpr std::int64_t mebibyte = WritebackPacer::mebibyte;

// Records each step, and fails the one numbered `failing` (from 0); its clock
// stands still, as a disk's would that keeps up with anything.
class RecordingDisk final : public DiskSteps {
 public:
  explicit RecordingDisk(int failing = -1) : failing_(failing) {}
  bool start(ByteRange range) override { return step("start", range); }
  bool wait(ByteRange range) override { return step("wait", range); }
  void forget(ByteRange range) override { step("forget", range); }
  double now() override { return 0; }
  std::vector<std::string> steps;

 private:
  bool step(const char* name, ByteRange range) {
    steps.push_back(std::string(name) + " " + std::to_string(range.offset / mebibyte) + "+" +
                    std::to_string(range.length / mebibyte));
    return static_cast<int>(steps.size()) - 1 != failing_;
  }
  int failing_;
};

TEST(WritebackPacer, StartsEachFullWindowAndWaitsForTheOneBefore) {
  WritebackPacer pacer;
  RecordingDisk disk;
  EXPECT_TRUE(pacer.written(mebibyte - 1, disk));
  EXPECT_TRUE(disk.steps.empty());
  EXPECT_TRUE(pacer.written(mebibyte, disk));
  EXPECT_TRUE(pacer.written(3 * mebibyte + 5, disk));  // two more windows at once
  EXPECT_EQ(disk.steps,
            (std::vector<std::string>{"start 0+1", "start 1+1", "wait 0+1", "forget 0+1",
                                      "start 2+1", "wait 1+1", "forget 1+1"}));
}

TEST(WritebackPacer, StopsAtTheFirstStepThatFails) {
  for (const int failing : {0, 2, 5}) {
    WritebackPacer pacer;
    RecordingDisk disk(failing);
    EXPECT_FALSE(pacer.written(8 * mebibyte, disk));
    EXPECT_EQ(disk.steps.size(), static_cast<std::size_t>(failing + 1));
  }
}

// A disk that writes back at `pace` bytes a second what it is given, in
// turn, while the conversion goes on, on a clock of its own; the conversion
// itself takes no time.  It keeps the longest stop of the percentage in a
// wait for a window.
class SimulatedDisk final : public DiskSteps {
 public:
  explicit SimulatedDisk(double pace) : pace_(pace) {}
  bool start(ByteRange range) override {
    busy_until_ = std::max(busy_until_, clock_) + static_cast<double>(range.length) / pace_;
    done_at_.push_back(busy_until_);
    return true;
  }
  bool wait(ByteRange /* range */) override {
    // Always the oldest window not yet waited for.
    const double pause = std::max(0.0, done_at_.front() - clock_);
    clock_ += pause;
    longest_pause = std::max(longest_pause, pause);
    done_at_.erase(done_at_.begin());
    return true;
  }
  void forget(ByteRange /* range */) override {}
  double now() override { return clock_; }
  double longest_pause = 0;

 private:
  double pace_;
  double clock_ = 0;
  double busy_until_ = 0;
  std::vector<double> done_at_;
};

TEST(WritebackPacer, SizesTheWindowToTheDiskSoThatNoStopIsLong) {
  constexpr double mib = 1 << 20;
  for (const double pace : {2400 * mib, 150 * mib, 20 * mib, 5 * mib, 1 * mib}) {
    SCOPED_TRACE(std::to_string(pace / mib) + " MiB/s");
    WritebackPacer pacer;
    SimulatedDisk disk(pace);
    for (std::int64_t written = 0; written < 512 * mebibyte; written += 256 << 10)
      ASSERT_TRUE(pacer.written(written, disk));
    // About a window's time, or the smallest window where the disk is too
    // slow even for that; a fixed 8 MiB window stops 1.6 s at 5 MiB/s.
    EXPECT_LE(disk.longest_pause, std::max(1.5 * WritebackPacer::window_time,
                                           1.1 * WritebackPacer::smallest_window / pace));
  }
}

// A disk that keeps up with anything, whose clock moves a millisecond at
// each look.
class QuickDisk final : public DiskSteps {
 public:
  bool start(ByteRange range) override {
    started.push_back(range.length / mebibyte);
    return true;
  }
  bool wait(ByteRange /* range */) override { return true; }
  void forget(ByteRange /* range */) override {}
  double now() override { return clock_ += 0.001; }
  std::vector<std::int64_t> started;  // each window's length, in MiB

 private:
  double clock_ = 0;
};

// The limits the pacer keeps, in the figures they were measured at: a
// window grows by no more than double at a time, up to 8 MiB, so that at
// most 16 MiB wait for the disk.
TEST(WritebackPacer, KeepsItsLimits) {
  WritebackPacer pacer;
  QuickDisk disk;
  for (std::int64_t written = 0; written <= 700 * mebibyte; written += 256 << 10)
    ASSERT_TRUE(pacer.written(written, disk));
  ASSERT_GE(disk.started.size(), 8U);
  EXPECT_EQ(std::vector<std::int64_t>(disk.started.begin(), disk.started.begin() + 7),
            (std::vector<std::int64_t>{1, 1, 1, 2, 4, 8, 8}));
  EXPECT_TRUE(std::all_of(disk.started.begin() + 5, disk.started.end(),
                          [](std::int64_t length) { return length == 8; }));
}

}  // namespace
}  // namespace sorvane
