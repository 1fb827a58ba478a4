// SPDX-License-Identifier: MIT
#include "durability.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sorvane {
namespace {

// Drives a WritebackPacer with rising totals of bytes written and checks the disk steps it asks
// for, without a real disk. RecordingDisk turns each step into text, such as "start 1+1", with
// offset and length counted in windows, and can make one step fail. The tests look at that list
// for the order of steps, their number and where they stop.
constexpr std::int64_t window = WritebackPacer::window;

// Records each step, and fails the one numbered `failing` (from 0).
class RecordingDisk final : public DiskSteps {
 public:
  explicit RecordingDisk(int failing = -1) : failing_(failing) {}
  bool start(ByteRange range) override { return step("start", range); }
  bool wait(ByteRange range) override { return step("wait", range); }
  bool flush() override { return step("flush", {}); }
  std::vector<std::string> steps;

 private:
  bool step(const char* name, ByteRange range) {
    steps.push_back(std::string(name) + " " + std::to_string(range.offset / window) + "+" +
                    std::to_string(range.length / window));
    // The default of -1 matches no step's index, so nothing fails.
    return static_cast<int>(steps.size()) - 1 != failing_;
  }
  int failing_;
};

TEST(WritebackPacer, StartsEachFullWindowAndWaitsForTheOneBefore) {
  WritebackPacer pacer;
  RecordingDisk disk;
  EXPECT_TRUE(pacer.written(window - 1, disk));
  EXPECT_TRUE(disk.steps.empty());
  EXPECT_TRUE(pacer.written(window, disk));
  // The argument is the total so far, not an addition; the 5 bytes past the third window start
  // nothing.
  EXPECT_TRUE(pacer.written(3 * window + 5, disk));  // two more windows at once
  EXPECT_EQ(disk.steps, (std::vector<std::string>{"start 0+1", "start 1+1", "wait 0+1", "start 2+1",
                                                  "wait 1+1"}));
}

TEST(WritebackPacer, FlushesTheDiskOncePerInterval) {
  WritebackPacer pacer;
  RecordingDisk disk;
  constexpr std::int64_t windows = WritebackPacer::flush_interval / window;
  EXPECT_TRUE(pacer.written(2 * WritebackPacer::flush_interval, disk));
  EXPECT_EQ(std::count(disk.steps.begin(), disk.steps.end(), "flush 0+0"), 2);
  // With n windows in two intervals: n starts, n - 1 waits, as the last window is not waited for
  // yet, and 2 flushes.
  EXPECT_EQ(disk.steps.size(), static_cast<std::size_t>(2 * (2 * windows - 1) + 1 + 2));
}

TEST(WritebackPacer, StopsAtTheFirstStepThatFails) {
  // Step 0 is the first start, and step 2 the first wait, after two starts.
  for (const int failing : {0, 2}) {
    WritebackPacer pacer;
    RecordingDisk disk(failing);
    EXPECT_FALSE(pacer.written(4 * window, disk));
    EXPECT_EQ(disk.steps.size(), static_cast<std::size_t>(failing + 1));
  }
}

}  // namespace
}  // namespace sorvane
