// SPDX-License-Identifier: MIT
#include "io_loop.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "image.hpp"

namespace sorvane {
namespace {

// A script of system call results: a positive entry moves at most that many
// bytes, 0 is the end (or no progress), and a negative one fails with -errno.
class ScriptedCalls {
 public:
  ScriptedCalls(std::initializer_list<std::int64_t> script) : script_(script) {}

  // Each call uses up one entry, and running out reads as 0, so a loop that asks too often meets
  // an end instead of hanging.
  std::int64_t next(std::size_t size) {
    if (script_.empty()) return 0;
    const std::int64_t step = script_.front();
    script_.pop_front();
    ++calls;
    if (step < 0) {
      // The -1 return carries no cause, so the code under test has to tell EINTR from real errors
      // by errno.
      errno = static_cast<int>(-step);
      return -1;
    }
    // Clamped to the request, so an oversized last entry such as 100000 means "all that is left".
    return std::min<std::int64_t>(step, static_cast<std::int64_t>(size));
  }
  int calls = 0;

 private:
  std::deque<std::int64_t> script_;
};

TEST(ReadFull, GathersPartialAndInterruptedReadsIntoExactBytes) {
  const test::Bytes image = test::make_image(2);
  test::Bytes buffer(image.size());
  std::size_t offset = 0;
  // The image has 4,112 bytes: 1 + 2000 + 3 leave 2,108 for the last entry, and the interruptions
  // must add nothing.
  ScriptedCalls calls{1, -EINTR, 2000, 3, -EINTR, -EINTR, 100000};
  const auto n = read_full(buffer, [&](std::byte* data, std::size_t size) {
    const std::int64_t moved = calls.next(size);
    if (moved > 0) {
      std::memcpy(data, image.data() + offset, static_cast<std::size_t>(moved));
      offset += static_cast<std::size_t>(moved);
    }
    return moved;
  });
  EXPECT_EQ(n, static_cast<std::int64_t>(image.size()));
  EXPECT_EQ(buffer, image);
}

TEST(ReadFull, StopsAtTheEndOrAtAnError) {
  test::Bytes buffer(4096);
  // Bytes gathered before an error are still returned, and an error at once gives 0, not -1. The
  // trailing 100s would raise the count if reading went on.
  for (const auto& [script, expected] :
       {std::pair{ScriptedCalls{100, 0, 100}, 100}, std::pair{ScriptedCalls{-EINTR, 50, -EIO}, 50},
        std::pair{ScriptedCalls{-EIO, 100}, 0}}) {
    // Elements of an initializer list are const, and next() consumes its script, so it needs a
    // copy.
    ScriptedCalls calls = script;
    EXPECT_EQ(read_full(buffer, [&](std::byte*, std::size_t size) { return calls.next(size); }),
              expected);
  }
}

TEST(WriteAll, ContinuesPartialWritesAndRetriesInterruptedOnes) {
  const test::Bytes image = test::make_image(3);
  test::Bytes written;
  // Of 6,168 bytes, 7 + 4096 + 1 leave 2,064 for the last call.
  ScriptedCalls calls{7, -EINTR, 4096, -EINTR, 1, 100000};
  EXPECT_TRUE(write_all(image, [&](const std::byte* data, std::size_t size) {
    const std::int64_t moved = calls.next(size);
    if (moved > 0) written.insert(written.end(), data, data + moved);
    return moved;
  }));
  EXPECT_EQ(written, image);
}

TEST(WriteAll, FailsOnAnErrorOrOnNoProgress) {
  const test::Bytes image = test::make_image(1);
  // The final 100000 would complete the 2,056 bytes if EIO were retried like EINTR.
  for (ScriptedCalls calls : {ScriptedCalls{100, -ENOSPC}, ScriptedCalls{-EFBIG},
                              ScriptedCalls{-EINTR, 100, 0}, ScriptedCalls{-EIO, 100000}}) {
    EXPECT_FALSE(
        write_all(image, [&](const std::byte*, std::size_t size) { return calls.next(size); }));
  }
}

TEST(WriteAll, WritesNothingForNoBytes) {
  // A single call would use this entry and raise the count to 1.
  ScriptedCalls calls{-EIO};
  EXPECT_TRUE(write_all({}, [&](const std::byte*, std::size_t size) { return calls.next(size); }));
  EXPECT_EQ(calls.calls, 0);
}

}  // namespace
}  // namespace sorvane
