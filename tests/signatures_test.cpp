// SPDX-License-Identifier: MIT
#include "signatures.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace sorvane {
namespace {

using Marks = std::vector<std::pair<std::size_t, std::string>>;

struct FormatCase {
  const char* name;
  Marks marks;  // text at an offset of an image of otherwise other bytes
  std::size_t size;
  ImageFormat format;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr std::size_t full = signature_span;
const std::string sync("\0\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\0", 12);

const FormatCase format_cases[] = {
    {"Nothing", {}, full, ImageFormat::unknown},
    {"Empty", {}, 0, ImageFormat::unknown},
    {"Iso9660InRecords", {{32'905, "CD001"}}, full, ImageFormat::records_2056},
    {"HfsInRecords", {{1'032, "BD"}}, full, ImageFormat::records_2056},
    {"HfsPlusInRecords", {{1'032, "H+"}}, full, ImageFormat::records_2056},
    {"PartitionMapInRecords", {{8, "ER"}}, full, ImageFormat::records_2056},
    {"Iso9660InSectors", {{32'769, "CD001"}}, full, ImageFormat::sectors_2048},
    {"HfsInSectors", {{1'024, "BD"}}, 2048, ImageFormat::sectors_2048},
    {"HfsPlusInSectors", {{1'024, "H+"}}, full, ImageFormat::sectors_2048},
    {"PartitionMapInSectors", {{0, "ER"}}, 512, ImageFormat::sectors_2048},
    // One signature in its record is evidence enough for the records.
    {"BothPlacesOfIso9660",
     {{32'769, "CD001"}, {32'905, "CD001"}},
     full,
     ImageFormat::records_2056},
    {"HybridConvertedPartly", {{1'032, "BD"}, {32'769, "CD001"}}, full, ImageFormat::records_2056},
    {"RawSectors", {{0, sync}}, 2352, ImageFormat::raw_sectors_2352},
    {"SyncPatternElsewhere", {{16, sync}}, full, ImageFormat::unknown},
    {"CutShortBeforeTheSignature", {{32'900, "CD0"}}, 32'903, ImageFormat::unknown},
};

class Formats : public testing::TestWithParam<FormatCase> {};

TEST_P(Formats, ShowOnlyWhatTheSignaturesProve) {
  const FormatCase& c = GetParam();
  std::vector<std::byte> head(c.size, std::byte{0x5a});
  for (const auto& [at, text] : c.marks)
    std::memcpy(head.data() + at, text.data(), std::min(text.size(), head.size() - at));
  EXPECT_EQ(image_format(head), c.format);
}

INSTANTIATE_TEST_SUITE_P(Cases, Formats, testing::ValuesIn(format_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvane
