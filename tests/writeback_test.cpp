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
  bool hand_over(ByteRange range) override { return step("hand over", range); }
  bool wait(ByteRange range) override { return step("wait", range); }
  void forget(ByteRange range) override { step("forget", range); }
  double now() override { return 0; }
  double thread_time() override { return 0; }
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
  bool hand_over(ByteRange /* range */) override { return false; }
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
  double thread_time() override { return 0; }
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
  bool hand_over(ByteRange range) override { return start(range); }
  bool wait(ByteRange /* range */) override { return true; }
  void forget(ByteRange /* range */) override {}
  double now() override { return clock_ += 0.001; }
  double thread_time() override { return clock_; }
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

// How long the thread takes, a MiB, to start a window's writeback and to
// convert, and which part of each is the processor's work and not a wait.
struct ThreadCosts {
  double start;
  double start_working;
  double convert;
  double convert_working;
};

// A disk that costs the thread what `costs` say; its workers take what they
// are handed until `workers_take` starts have been handed over.  It records
// how each window was started.
class TimedDisk final : public DiskSteps {
 public:
  TimedDisk(const ThreadCosts& costs, int workers_take)
      : costs_(costs), workers_take_(workers_take) {}
  bool start(ByteRange range) override {
    spend(range.length, costs_.start, costs_.start_working);
    return record(range, 't');
  }
  bool hand_over(ByteRange range) override { return workers_take_-- > 0 && record(range, 'w'); }
  bool wait(ByteRange /* range */) override { return true; }
  void forget(ByteRange /* range */) override {}
  double now() override { return clock_; }
  double thread_time() override { return processor_; }
  void converted(std::int64_t bytes) { spend(bytes, costs_.convert, costs_.convert_working); }
  std::string ways;                 // 't' for the thread, 'w' for the workers, a window each
  std::int64_t contiguous_end = 0;  // where the windows started so far end; -1 on a gap

 private:
  void spend(std::int64_t bytes, double cost, double working) {
    const double time = cost * static_cast<double>(bytes) / mebibyte;
    clock_ += time;
    processor_ += time * working;
  }
  bool record(ByteRange range, char way) {
    ways += way;
    contiguous_end = range.offset == contiguous_end ? range.offset + range.length : -1;
    return true;
  }
  ThreadCosts costs_;
  int workers_take_;
  double clock_ = 0;
  double processor_ = 0;
};

// The starts go to the workers, from the ninth window on, once they have
// taken a quarter of the time in the processor's work while the thread
// waited for nothing, and back to the thread for any window the workers do
// not take; each byte is started once, in order, either way.
TEST(WritebackPacer, HandsTheStartsOverWhereTheyHoldTheThreadUp) {
  struct Case {
    const char* name;
    ThreadCosts costs;
    int workers_take;
    const char* first_ways;
  };
  for (const Case& c : {
           Case{"a tenth of the time (ext4, xfs)", {0.10, 1, 0.90, 1}, 1000, "tttttttttttt"},
           Case{"a fifth", {0.20, 1, 0.80, 1}, 1000, "tttttttttttt"},
           Case{"two fifths (btrfs)", {0.40, 1, 0.60, 1}, 1000, "ttttttttwwww"},
           Case{"two fifths, waiting on locks", {0.40, 0.1, 0.60, 1}, 1000, "tttttttttttt"},
           Case{"two fifths, the reads waiting for the disk a fifth of the time",
                {0.40, 1, 0.60, 0.8},
                1000,
                "tttttttttttt"},
           Case{"no workers", {0.40, 1, 0.60, 1}, 0, "tttttttttttt"},
           Case{"workers that take two, then none free", {0.40, 1, 0.60, 1}, 2, "ttttttttwwtt"},
       }) {
    SCOPED_TRACE(c.name);
    WritebackPacer pacer;
    TimedDisk disk(c.costs, c.workers_take);
    std::int64_t written = 0;
    while (written < 256 * mebibyte) {
      written += 256 << 10;
      disk.converted(256 << 10);
      ASSERT_TRUE(pacer.written(written, disk));
    }
    EXPECT_EQ(disk.ways.substr(0, 12), c.first_ways);
    EXPECT_EQ(disk.contiguous_end,
              written / WritebackPacer::largest_window * WritebackPacer::largest_window);
  }
}

}  // namespace
}  // namespace sorvane
