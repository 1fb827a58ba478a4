// SPDX-License-Identifier: MIT
#include "heads.hpp"

#include "image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace sorvane {
namespace {

using test::Bytes;

// A shorter result is a prefix of a longer one, since byte i depends on i alone. The cases rely on
// this: the 100, 3 and 5,000 byte heads all begin as `source` does.
Bytes bytes_of(std::size_t size) {
  return test::pattern_bytes(size, 1);
}

// `records` must hold at least `sectors` whole records of 2,056 bytes, as the copy doesn't check
// its end.
Bytes converted(const Bytes& records, std::int64_t sectors) {
  return test::expected_sectors(records, sectors);
}

// Works on a copy and flips one bit, so exactly one byte differs from the head passed in. `at`
// must lie inside it.
Bytes changed_at(Bytes bytes, std::size_t at) {
  bytes[at] ^= std::byte{1};
  return bytes;
}

// 69,632 bytes hold 33 whole records, enough for the 31 that the cases convert.
constexpr std::size_t full = 68 << 10;
const Bytes source = bytes_of(full);

// The cases fill this by position, so a new field belongs at the end, with a default.
struct HeadsCase {
  const char* name;
  Bytes source;
  Bytes destination;
  bool holds;
  // The files' sizes, where they are not their heads'.
  std::int64_t source_size = -1;
  std::int64_t destination_size = -1;
  // For a conversion, the end of the structure that made it a disc.
  std::int64_t evidence_end = 0;
};

// A negative size means that the head is the whole file.
std::int64_t size_of(const Bytes& head, std::int64_t size) {
  return size >= 0 ? size : static_cast<std::int64_t>(head.size());
}

// Three records of spaces, whose bytes repeat every 8, and their conversion.
const Bytes spaces(std::size_t{3} * 2056, std::byte{' '});

// GoogleTest finds this through the type's namespace and shows the case's name in place of the
// struct's raw bytes.
void PrintTo(const HeadsCase& c, std::ostream* os) {
  *os << c.name;
}

// A match needs the whole source head at the start of the destination, and a destination file no
// shorter than the source: 1 MiB against 2 MiB holds, the reverse does not. Three records of
// spaces convert to 6,144 equal bytes out of 6,168, so a common beginning alone must not count.
const HeadsCase same_bytes_cases[] = {
    {"TheSameBytes", source, source, true},
    {"ALastByteOfItsOwn", source, changed_at(source, full - 1), false},
    {"AShorterDestinationThatBeginsAlike", source, bytes_of(100), false},
    {"AThreeByteDestinationThatBeginsAlike", bytes_of(5000), bytes_of(3), false},
    {"AShorterSourceWhole", bytes_of(5000), source, true},
    {"ALongerFileOfTheSameHead", source, source, true, 1 << 20, 2 << 20},
    {"AShorterFileOfTheSameHead", source, source, false, 2 << 20, 1 << 20},
    {"ASourceOfSpacesAndItsConversion", spaces, converted(spaces, 3), false},
    {"ZerosInBoth", Bytes(full), Bytes(full), false},
    {"NothingInTheDestination", source, {}, false},
    {"ItsConversion", source, converted(source, 31), false},
};

class SameBytes : public testing::TestWithParam<HeadsCase> {};

TEST_P(SameBytes, TieOnlyWhatTheBytesProve) {
  const HeadsCase& c = GetParam();
  EXPECT_EQ(shows_the_same_bytes({c.source, size_of(c.source, c.source_size)},
                                 {c.destination, size_of(c.destination, c.destination_size)}),
            c.holds);
}

INSTANTIATE_TEST_SUITE_P(Cases, SameBytes, testing::ValuesIn(same_bytes_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no evidence end, a change at byte 34,816, just past 17 sectors, goes unnoticed. An end of
// 32,900 needs 17 sectors, which 16 records cannot give; one of 37,516 falls in the 19th, so a
// change at 36,964 counts and one at 38,912 does not. The -1, -1 only fill the places before the
// evidence end.
const HeadsCase conversion_cases[] = {
    {"Whole", source, converted(source, 31), true},
    {"TheFirst17Sectors", source, converted(source, 17), true},
    {"CutShortAfter5Sectors", source, converted(source, 5), true},
    {"ASourceOf3Records", bytes_of(std::size_t{3} * 2056), converted(source, 3), true},
    {"Sector16OfItsOwn", source, changed_at(converted(source, 31), std::size_t{16} * 2048 + 5),
     false},
    {"DifferentPast17Sectors", source, changed_at(converted(source, 31), std::size_t{17} * 2048),
     true},
    {"TheRecordsUnconverted", source, source, false},
    {"NothingInTheDestination", source, {}, false},
    {"NoWholeRecordInTheSource", bytes_of(2000), bytes_of(2000), false},
    // What made the destination a disc must lie in the sectors compared.
    {"ASourceOf16ZeroRecordsBeforeSector16", Bytes(std::size_t{16} * 2056),
     Bytes(std::size_t{17} * 2048), false, -1, -1, std::int64_t{16} * 2048 + 132},
    {"ASourceOf17RecordsReachesSector16", bytes_of(std::size_t{17} * 2056),
     converted(bytes_of(std::size_t{17} * 2056), 17), true, -1, -1, std::int64_t{16} * 2048 + 132},
    // A 2336-byte image's descriptor lies in the 19th sector.
    {"DifferentInThe19thSectorOfA2336ByteImage", source,
     changed_at(converted(source, 31), std::size_t{18} * 2048 + 100), false, -1, -1,
     std::int64_t{16} * 2336 + 8 + 132},
    {"TheSameUpToA2336ByteImagesDescriptor", source,
     changed_at(converted(source, 31), std::size_t{19} * 2048), true, -1, -1,
     std::int64_t{16} * 2336 + 8 + 132},
};

class Conversions : public testing::TestWithParam<HeadsCase> {};

TEST_P(Conversions, AreTheSourcesFirstSectors) {
  const HeadsCase& c = GetParam();
  // The destination comes first here, the other way round from shows_the_same_bytes. The two file
  // sizes of the case play no part.
  EXPECT_EQ(is_conversion_of(c.destination, c.source, c.evidence_end), c.holds);
}

INSTANTIATE_TEST_SUITE_P(Cases, Conversions, testing::ValuesIn(conversion_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvane
