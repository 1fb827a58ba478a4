// SPDX-License-Identifier: MIT
#include "convert.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "image.hpp"
#include "progress.hpp"

namespace sorvane {
namespace {

using test::Bytes;
using test::expected_sectors;
using test::make_image;

// An image in memory that ends, as if it shrank or failed, at `readable` bytes.
class MemorySource final : public Source {
 public:
  explicit MemorySource(Bytes bytes) : bytes_(std::move(bytes)), readable_(bytes_.size()) {}
  // readable must not exceed the size of bytes, since read_full copies up to that point without
  // looking at the vector's end.
  MemorySource(Bytes bytes, std::size_t readable) : bytes_(std::move(bytes)), readable_(readable) {}

  std::int64_t read_full(std::span<std::byte> buffer) override {
    // A read past the limit gives a short count, then 0, and never a negative number. The inner
    // min keeps the unsigned subtraction from wrapping to a huge count.
    const std::size_t n = std::min(buffer.size(), readable_ - std::min(position_, readable_));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), n, buffer.begin());
    position_ += n;
    return static_cast<std::int64_t>(n);
  }
  std::size_t position() const { return position_; }

 private:
  Bytes bytes_;
  std::size_t readable_;
  std::size_t position_ = 0;
};

// A destination in memory that fills up after `capacity` bytes.
class MemoryDestination final : public Destination {
 public:
  explicit MemoryDestination(std::size_t capacity = SIZE_MAX) : capacity_(capacity) {}

  bool write_all(std::span<const std::byte> data) override {
    // What still fits is kept even when the write fails, so a test can see how far a failing
    // sector got. bytes never outgrows capacity_, so the subtraction cannot wrap.
    const std::size_t n = std::min(data.size(), capacity_ - bytes.size());
    bytes.insert(bytes.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    return n == data.size();
  }
  Bytes bytes;

 private:
  std::size_t capacity_;
};

// The comparison covers the destination's size too, so comparing two lists checks the order of
// drawing and writing as well as the numbers.
struct Update {
  std::int64_t record_index;
  std::int64_t record_count;
  std::size_t destination_size;  // bytes written when the update was drawn
  bool operator==(const Update&) const = default;
};

// Reads the destination's size through a reference at each update, so the destination must be
// declared first and outlive this object.
class RecordingProgress final : public Progress {
 public:
  explicit RecordingProgress(const MemoryDestination& destination) : destination_(destination) {}
  void update(std::int64_t record_index, std::int64_t record_count) override {
    updates.push_back({record_index, record_count, destination_.bytes.size()});
  }
  std::vector<Update> updates;

 private:
  const MemoryDestination& destination_;
};

// What record-by-record conversion draws: one update before every 128th
// record, with nothing of that record written yet.
std::vector<Update> updates_before(std::int64_t last_record, std::int64_t record_count) {
  std::vector<Update> updates;
  // The update at last_record itself is included, as it is drawn before that record is read or
  // written. For record 200 of 300 this gives k = 0 and 128, with 0 and 262144 bytes written; with
  // no records it gives nothing.
  for (std::int64_t k = 0; k <= last_record && k < record_count; k += 128) {
    updates.push_back({k, record_count, static_cast<std::size_t>(k * 2048)});
  }
  return updates;
}

class ConvertWholeImage : public testing::TestWithParam<std::pair<std::int64_t, std::int64_t>> {};

TEST_P(ConvertWholeImage, WritesEverySectorAndDrawsEachUpdateFirst) {
  const auto [record_count, extra_bytes] = GetParam();
  const Bytes image = make_image(record_count, extra_bytes);
  MemorySource source(image);
  MemoryDestination destination;
  RecordingProgress progress(destination);

  EXPECT_EQ(convert_records(source, destination, record_count, progress), Conversion::done);
  EXPECT_TRUE(test::same_image(destination.bytes, expected_sectors(image)));
  EXPECT_EQ(progress.updates, updates_before(record_count, record_count));
  // The position is checked as well as the output, because reading into the trailing bytes would
  // leave the sectors unchanged.
  EXPECT_EQ(source.position(), static_cast<std::size_t>(record_count * 2056))
      << "the conversion read up to byte " << source.position() << " of " << image.size()
      << ": it should stop at the end of record " << record_count - 1
      << ", reading no trailing byte and missing no record";
}

// 127, 128 and 129 lie around the 128-record step between updates, and 1025 draws its last update,
// at 1024, just before the last record. 2055 trailing bytes are one short of another record.
INSTANTIATE_TEST_SUITE_P(RecordCounts, ConvertWholeImage,
                         testing::Values(std::pair{0, 0}, std::pair{0, 2055}, std::pair{1, 0},
                                         std::pair{3, 100}, std::pair{127, 0}, std::pair{128, 0},
                                         std::pair{129, 0}, std::pair{300, 2055},
                                         std::pair{1025, 1}));

struct FailureCase {
  std::int64_t failing_record;
  // Counted against 2056 bytes when reading and 2048 when writing, so 2047 is nine bytes short of
  // a record but one short of a sector.
  std::int64_t bytes_of_it;  // how much of the failing record or sector gets through
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << "record " << c.failing_record << " + " << c.bytes_of_it << " bytes";
}

class ConvertFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ConvertFailure, ShortReadKeepsOnlyTheRecordsReadInFull) {
  const auto [failing_record, bytes_of_it] = GetParam();
  const std::int64_t record_count = 300;
  const Bytes image = make_image(record_count);
  // For {200, 100} the source ends after 411300 bytes: 200 whole records, which must all reach the
  // destination, and 100 bytes that must not.
  MemorySource source(image, static_cast<std::size_t>(failing_record * 2056 + bytes_of_it));
  MemoryDestination destination;
  RecordingProgress progress(destination);

  EXPECT_EQ(convert_records(source, destination, record_count, progress), Conversion::read_failed);
  EXPECT_TRUE(test::same_image(destination.bytes, expected_sectors(image, failing_record)));
  EXPECT_EQ(progress.updates, updates_before(failing_record, record_count));
}

TEST_P(ConvertFailure, FailedWriteStopsWithTheSectorsBeforeIt) {
  const auto [failing_record, bytes_of_it] = GetParam();
  const std::int64_t record_count = 300;
  const Bytes image = make_image(record_count);
  MemorySource source(image);
  MemoryDestination destination(static_cast<std::size_t>(failing_record * 2048 + bytes_of_it));
  RecordingProgress progress(destination);

  EXPECT_EQ(convert_records(source, destination, record_count, progress), Conversion::write_failed);
  // The destination keeps part of the failing sector, so the expected bytes are built too long and
  // then cut: for {200, 100}, 201 sectors cut to 409700 bytes.
  Bytes expected = expected_sectors(image, failing_record + 1);
  expected.resize(static_cast<std::size_t>(failing_record * 2048 + bytes_of_it));
  EXPECT_TRUE(test::same_image(destination.bytes, expected));
  EXPECT_EQ(progress.updates, updates_before(failing_record, record_count))
      << "the last percentage is the one drawn before the failing record";
}

INSTANTIATE_TEST_SUITE_P(AtRecord, ConvertFailure,
                         testing::Values(FailureCase{0, 0}, FailureCase{0, 9}, FailureCase{61, 0},
                                         FailureCase{127, 2047}, FailureCase{128, 0},
                                         FailureCase{200, 100}, FailureCase{299, 2047}));

// What `draw` prints to a console stream, read back byte for byte.  A binary
// temporary file, so that no platform changes line ends on the way.
template <class Draw>
std::string console_text(Draw draw) {
  std::FILE* out = std::tmpfile();
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return {};
  ConsoleProgress progress(out);
  draw(progress);
  std::string text;
  // C asks for a reposition between writing and reading one stream; rewind also gets the buffered
  // text out to the file.
  std::rewind(out);
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out))
    text.push_back(static_cast<char>(c));
  std::fclose(out);
  return text;
}

// The console text of a whole conversion, from start to finish.
std::string progress_text(std::int64_t record_count) {
  return console_text([&](ConsoleProgress& progress) {
    MemorySource source(make_image(record_count));
    MemoryDestination destination;
    progress.start();
    EXPECT_EQ(convert_records(source, destination, record_count, progress), Conversion::done);
    progress.finish();
  });
}

// start reserves three columns, each update steps back over them and draws, and finish blanks them
// and leaves the cursor where it began. Percentages round down: of 300 records, 128 gives 42.6 and
// 256 gives 85.3, drawn as 42 and 85.
TEST(ConsoleProgress, DrawsTwoDigitPercentagesInPlace) {
  const std::string start = "   ";
  const std::string finish = "\b\b\b   \b\b\b";
  EXPECT_EQ(progress_text(0), start + finish);
  EXPECT_EQ(progress_text(1), start + "\b\b\b00%" + finish);
  EXPECT_EQ(progress_text(128), start + "\b\b\b00%" + finish);
  EXPECT_EQ(progress_text(129), start + "\b\b\b00%\b\b\b99%" + finish);
  EXPECT_EQ(progress_text(300), start + "\b\b\b00%\b\b\b42%\b\b\b85%" + finish);
}

TEST(ConsoleProgress, PercentageOfVeryLargeImagesIsExact) {
  // A 95 GiB image: k * 100 passes 2^31 and 2^32 here.
  EXPECT_EQ(console_text([](ConsoleProgress& progress) {
              // 25000064 * 100 is 2500006400, past 2^31, and 49999872 * 100 is 4999987200, past
              // 2^32. The second is 99.9997 percent and must still show 99, as there is room for
              // two digits.
              progress.update(25'000'064, 50'000'000);
              progress.update(49'999'872, 50'000'000);
            }),
            "\b\b\b50%\b\b\b99%");
}

}  // namespace
}  // namespace sorvane
