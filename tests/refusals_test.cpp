// SPDX-License-Identifier: MIT
#include "refusals.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace sorvane {
namespace {

FileFacts regular_file(std::uint64_t inode) {
  FileFacts facts;
  facts.names[0] = {.kind = FileKind::regular, .device = 0x801, .inode = inode, .shows = {}};
  facts.names[0].shows.add(0x801);
  facts.count = 1;
  return facts;
}

FileFacts device(CharacterDevice use, std::uint64_t inode = 90) {
  FileFacts facts;
  facts.names[0] = {.kind = FileKind::character_device, .device = 5, .inode = inode, .shows = {}};
  facts.names[0].shows.add(5);
  facts.count = 1;
  facts.character_device = use;
  return facts;
}

FileFacts disk(std::uint64_t number) {
  FileFacts facts;
  facts.names[0] = {.kind = FileKind::block_device,
                    .device = 5,
                    .inode = 70,
                    .special_device = number,
                    .whole_disk = number,
                    .shows = {}};
  facts.names[0].shows.add(5);
  facts.count = 1;
  return facts;
}

// The source, on a file system that lives on disk 0x700.
const FileFacts source = [] {
  FileFacts facts = regular_file(12);
  facts.beneath.add(Beneath::Disk{0x700, 0x700});
  return facts;
}();
const FileFacts other_file = regular_file(13);
const FileFacts terminal = device(CharacterDevice::terminal);
const FileFacts null_device = device(CharacterDevice::sink);
const FileFacts serial_port = device(CharacterDevice::other);

struct RefusalCase {
  const char* name;
  const FileFacts& destination;
  const FileFacts* output;
  bool in_use;
  Refusal refused;
  ImageFormat format = ImageFormat::unknown;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

// Each row holds the facts of one refusal and of every later one, so that
// only the order can give the answer.
const RefusalCase refusal_cases[] = {
    {"AnotherFile", other_file, nullptr, false, Refusal::none},
    {"TheSourceBeforeStandardOutput", source, &source, false, Refusal::same_file},
    {"TheSourcesDiskBeforeBeingInUse", disk(0x700), nullptr, true, Refusal::same_file},
    {"AnotherDisk", disk(0x710), nullptr, false, Refusal::none},
    {"ADiskInUse", disk(0x710), nullptr, true, Refusal::cannot_create},
    {"StandardOutputsFile", other_file, &other_file, false, Refusal::standard_output},
    {"StandardOutputsTerminalBeforeATerminal", terminal, &terminal, false,
     Refusal::standard_output},
    {"ATerminal", terminal, nullptr, false, Refusal::terminal},
    {"TheNullDeviceAsStandardOutputToo", null_device, &null_device, false, Refusal::none},
    {"AnotherDevice", serial_port, nullptr, false, Refusal::cannot_create},
    {"ADiskInUseBeforeAnOriginalImage", disk(0x710), nullptr, true, Refusal::cannot_create,
     ImageFormat::records_2056},
    {"AnOriginalImage", other_file, nullptr, false, Refusal::unconverted,
     ImageFormat::records_2056},
    {"AnOldConversion", other_file, nullptr, false, Refusal::none, ImageFormat::sectors_2048},
    {"TheSourceBeforeAnOriginalImage", source, nullptr, false, Refusal::same_file,
     ImageFormat::records_2056},
};

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, TheFirstThatAppliesDecides) {
  const RefusalCase& c = GetParam();
  EXPECT_EQ(refusal({.source = source,
                     .destination = c.destination,
                     .output = c.output,
                     .destination_in_use = c.in_use,
                     .destination_format = c.format}),
            c.refused);
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusals, testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk that holds the source's file system, read as the source while a
// file on that file system is written: the same refusal the other way round.
TEST(Refusals, ASourceDiskBeneathTheDestination) {
  FileFacts destination = regular_file(30);
  destination.beneath.add(Beneath::Disk{0x801, 0x800});
  EXPECT_EQ(refusal({.source = disk(0x800),
                     .destination = destination,
                     .output = nullptr,
                     .destination_in_use = false,
                     .destination_format = ImageFormat::unknown}),
            Refusal::same_file);
}

}  // namespace
}  // namespace sorvane
