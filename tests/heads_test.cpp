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

Bytes bytes_of(std::size_t size) {
  return test::pattern_bytes(size, 1);
}

Bytes converted(const Bytes& records, std::int64_t sectors) {
  return test::expected_sectors(records, sectors);
}

// Works on a copy, so source stays as it is; at must lie inside the bytes.
Bytes changed_at(Bytes bytes, std::size_t at) {
  bytes[at] ^= std::byte{1};
  return bytes;
}

// 65536 bytes hold 31 whole records of 2056 bytes, with 1800 left over, which is why 31 sectors
// are the whole conversion below.
constexpr std::size_t full = 64 << 10;
// Must stay above the case tables, which copy it while the globals here are initialized in order
// of definition.
const Bytes source = bytes_of(full);

struct HeadsCase {
  const char* name;
  Bytes source;
  Bytes destination;
  bool holds;
};

void PrintTo(const HeadsCase& c, std::ostream* os) {
  *os << c.name;
}

// A match needs the shorter of the two to equal the start of the other. An empty destination or
// zeros alone tie nothing, since unrelated files can share those.
const HeadsCase same_bytes_cases[] = {
    {"TheSameBytes", source, source, true},
    {"ALastByteOfItsOwn", source, changed_at(source, full - 1), false},
    {"AShorterDestinationThatBeginsAlike", source, bytes_of(100), true},
    {"AShorterSourceWhole", bytes_of(5000), source, true},
    {"ZerosInBoth", Bytes(full), Bytes(full), false},
    {"NothingInTheDestination", source, {}, false},
    {"ItsConversion", source, converted(source, 31), false},
};

class SameBytes : public testing::TestWithParam<HeadsCase> {};

TEST_P(SameBytes, TieOnlyWhatTheBytesProve) {
  const HeadsCase& c = GetParam();
  EXPECT_EQ(shows_the_same_bytes(c.source, c.destination), c.holds);
}

INSTANTIATE_TEST_SUITE_P(Cases, SameBytes, testing::ValuesIn(same_bytes_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The bytes compared end with sector 16: a change at 16 * 2048 + 5 = 32773 breaks the match, one
// at 17 * 2048 = 34816 goes unnoticed. A destination with fewer sectors is judged by those it has,
// and a source under 2056 bytes has no record to convert.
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
};

class Conversions : public testing::TestWithParam<HeadsCase> {};

TEST_P(Conversions, AreTheSourcesFirstSectors) {
  const HeadsCase& c = GetParam();
  // The destination comes first here and the source second, the reverse of shows_the_same_bytes.
  EXPECT_EQ(is_conversion_of(c.destination, c.source), c.holds);
}

INSTANTIATE_TEST_SUITE_P(Cases, Conversions, testing::ValuesIn(conversion_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvane
