// SPDX-License-Identifier: MIT
#include "refusals.hpp"

#include "image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace sorvane {
namespace {

using test::Bytes;

constexpr std::int64_t source_size = std::int64_t{300} * 2056;

FileFacts regular_file(std::uint64_t inode) {
  FileFacts facts;
  facts.names[0] = {
      .kind = FileKind::regular, .device = 0x801, .inode = inode, .size = source_size, .shows = {}};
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

// First bytes of files: bytes that differ with `seed`, with an ISO 9660
// volume descriptor where an original (32,904) or a plain image (32,768)
// holds it.
Bytes bytes_of(int seed) {
  return test::pattern_bytes(68 << 10, seed);
}
Bytes with_volume_descriptor(Bytes bytes, std::size_t at) {
  test::put_bytes(bytes, at, test::volume_descriptor(17));
  return bytes;
}
Bytes converted(const Bytes& records, std::int64_t sectors) {
  return test::expected_sectors(records, sectors);
}
Bytes joined(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin() + static_cast<std::ptrdiff_t>(head.size()), tail.end());
  return head;
}

// The source, an original on a file system that lives on disk 0x700.
const FileFacts source = [] {
  FileFacts facts = regular_file(12);
  facts.beneath.add(Beneath::Disk{0x700, 0x700});
  return facts;
}();
const Bytes source_head = with_volume_descriptor(bytes_of(1), 32'904);
const Bytes other_bytes = bytes_of(2);
const Bytes another_original = with_volume_descriptor(bytes_of(3), 32'904);
const Bytes another_disc = with_volume_descriptor(bytes_of(4), 32'768);
const Bytes its_conversion = converted(source_head, 31);
// ext4's superblock at 1,024: its magic, 4 KiB blocks, and inodes.
const Bytes ext4_image = [] {
  Bytes bytes = bytes_of(5);
  test::put_bytes(bytes, 1024, std::string("\x00\x40\0\0", 4));
  test::put_bytes(bytes, 1024 + 24, std::string("\x02\0\0\0", 4));
  test::put_bytes(bytes, 1024 + 56, "\x53\xef");
  return bytes;
}();
const Bytes source_with_ext4 = [] {
  Bytes records = source_head;
  for (std::size_t at = 0; at < 2048; ++at)
    records[8 + at] = ext4_image[at];
  return records;
}();
const FileFacts other_file = regular_file(13);
const FileFacts terminal = device(CharacterDevice::terminal);
const FileFacts null_device = device(CharacterDevice::sink);
const FileFacts serial_port = device(CharacterDevice::other);

struct RefusalCase {
  const char* name;
  const FileFacts& destination;
  const FileFacts* output;
  Refusal refused;
  bool in_use;
  bool unread = false;
  const Bytes& head = other_bytes;
  std::int64_t size = source_size;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

// Each row holds the facts of one refusal and of every later one, so that
// only the order can give the answer.
const RefusalCase refusal_cases[] = {
    {"AnotherFile", other_file, nullptr, Refusal::none, false},
    // Standard output that is the source's own file is refused before all.
    {"StandardOutputThatIsTheSourceBeforeAll", source, &source, Refusal::source_is_output, false},
    {"TheSourcesBytesBeforeStandardOutput", other_file, &other_file, Refusal::same_file, false,
     false, source_head},
    {"TheSourcesDiskBeforeBeingInUse", disk(0x700), nullptr, Refusal::same_file, true},
    {"ADiskShowingTheSourcesBytesBeforeBeingInUse", disk(0x710), nullptr, Refusal::same_file, true,
     false, source_head},
    {"ADiskOfWholeSectorsShowingTheSourcesBytes", disk(0x710), nullptr, Refusal::same_file, false,
     false, source_head, source_size / 512 * 512},
    {"AnotherDisk", disk(0x710), nullptr, Refusal::none, false},
    // A stick that holds an older image is written: naming it says so.
    {"AnotherDiskHoldingAnotherDisc", disk(0x710), nullptr, Refusal::none, false, false,
     another_disc},
    {"AnotherDiskHoldingAnOriginal", disk(0x710), nullptr, Refusal::none, false, false,
     another_original},
    {"ADiskInUse", disk(0x710), nullptr, Refusal::cannot_create, true},
    {"StandardOutputsFile", other_file, &other_file, Refusal::standard_output, false, false,
     another_disc},
    {"StandardOutputsTerminalBeforeATerminal", terminal, &terminal, Refusal::standard_output,
     false},
    {"ATerminal", terminal, nullptr, Refusal::terminal, false},
    {"TheNullDeviceAsStandardOutputToo", null_device, &null_device, Refusal::none, false},
    {"AnotherDevice", serial_port, nullptr, Refusal::cannot_create, false},
    {"ADiskInUseBeforeAnOriginalImage", disk(0x710), nullptr, Refusal::cannot_create, true, false,
     another_original},
    {"AFileThatCannotBeReadBeforeWhatItShows", other_file, nullptr, Refusal::cannot_create, false,
     true, another_original},
    {"AnOriginalImage", other_file, nullptr, Refusal::original, false, false, another_original},
    {"AnotherDiscImage", other_file, nullptr, Refusal::another_disc, false, false, another_disc},
    {"ItsOwnConversion", other_file, nullptr, Refusal::none, false, false, its_conversion},
    {"ItsOwnConversionCutShortOverAnotherDisc", other_file, nullptr, Refusal::none, false, false,
     joined(converted(source_head, 17), another_disc)},
    {"AnotherDiscThatBeginsAsItsConversion", other_file, nullptr, Refusal::another_disc, false,
     false, joined(converted(source_head, 16), another_disc)},
    {"TheSourceBeforeAnOriginalImage", source, nullptr, Refusal::same_file, false, false,
     another_original},
    // Someone's disk is known by what it holds.
    {"ADiskImage", other_file, nullptr, Refusal::disk_image, false, false, ext4_image},
    {"ADiskHoldingADiskImage", disk(0x710), nullptr, Refusal::none, false, false, ext4_image},
    {"ADiskImageInUse", disk(0x710), nullptr, Refusal::cannot_create, true, false, ext4_image},
    // A file of the source's first bytes, shorter than the source, is
    // another file, told by what it shows; as long, it is the source under a
    // name nothing ties.
    {"AShorterFileThatBeginsAsTheSource", other_file, nullptr, Refusal::original, false, false,
     source_head, source_size - 1},
    {"AFileAsLongThatBeginsAsTheSource", other_file, nullptr, Refusal::same_file, false, false,
     source_head, source_size},
};

// The run of the source, of `head`, into `destination` as opened, with
// standard output `output`.
Refusal refusal_of(const FileFacts& source_facts, std::span<const std::byte> head,
                   const DestinationFacts& destination, const FileFacts* output = nullptr) {
  return refusal({.two_paths = true,
                  .source = &source_facts,
                  .source_head = head,
                  .source_size = source_size,
                  .output = output,
                  .output_head = {},
                  .destination = &destination});
}

DestinationFacts opened(const FileFacts& file, std::span<const std::byte> head = other_bytes,
                        std::int64_t size = source_size) {
  return {.file = &file, .size = size, .head = head};
}

// A source whose first sector holds an ext4 superblock, over its own
// conversion: written over, as any of its own conversions is.
TEST(Refusals, ItsOwnConversionShowingADiskImage) {
  const Bytes conversion = converted(source_with_ext4, 31);
  EXPECT_EQ(refusal_of(source, source_with_ext4, opened(other_file, conversion)), Refusal::none);
}

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, TheFirstThatAppliesDecides) {
  const RefusalCase& c = GetParam();
  const DestinationFacts destination{
      .file = &c.destination,
      .size = c.size,
      .in_use = c.in_use,
      .head = c.unread ? std::span(c.head).first(100) : std::span<const std::byte>(c.head),
      .unread = c.unread};
  EXPECT_EQ(refusal_of(source, source_head, destination, c.output), c.refused);
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusals, testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk that holds the source's file system, read as the source while a
// file on that file system is written: the same refusal the other way round.
TEST(Refusals, ASourceDiskBeneathTheDestination) {
  FileFacts destination = regular_file(30);
  destination.beneath.add(Beneath::Disk{0x801, 0x800});
  EXPECT_EQ(refusal_of(disk(0x800), source_head, opened(destination, {}, 0)), Refusal::same_file);
}

// Where what lies beneath cannot be told whole, what it may hide refuses:
// any destination on such a file system, and an existing file or a disk
// beside such a source; a new file beside it is made.
TEST(Refusals, WhatCannotBeToldRefuses) {
  FileFacts untold_file = regular_file(31);
  untold_file.beneath.unknown = true;
  FileFacts untold_source = source;
  untold_source.beneath.unknown = true;
  FileFacts new_file = regular_file(32);
  new_file.names[0].size = 0;
  EXPECT_EQ(refusal_of(source, source_head, opened(untold_file)), Refusal::cannot_create);
  EXPECT_EQ(refusal_of(untold_source, source_head, opened(other_file)), Refusal::cannot_create);
  EXPECT_EQ(refusal_of(untold_source, source_head, opened(disk(0x710))), Refusal::cannot_create);
  EXPECT_EQ(refusal_of(untold_source, source_head, opened(new_file, {}, 0)), Refusal::none);
  // What is told still comes first.
  EXPECT_EQ(refusal_of(untold_source, source_head, opened(untold_source)), Refusal::same_file);
}

// Where nothing is at the destination's name, the folder it would be made
// in decides before anything is made.
TEST(Refusals, ANewFileIsDecidedByItsFolder) {
  const FileFacts source_image = regular_file(40);
  FileFacts inside_the_source = regular_file(41);
  inside_the_source.beneath.add(source_image.file());
  FileFacts untold = regular_file(42);
  untold.beneath.unknown = true;
  const FileFacts elsewhere = regular_file(43);
  const auto in_folder = [&](const FileFacts& folder) {
    DestinationFacts destination;
    destination.folder = &folder;
    return refusal_of(source_image, other_bytes, destination);
  };
  EXPECT_EQ(in_folder(inside_the_source), Refusal::same_file);
  EXPECT_EQ(in_folder(untold), Refusal::cannot_create);
  EXPECT_EQ(in_folder(elsewhere), Refusal::none);
  EXPECT_EQ(refusal_of(source_image, other_bytes, DestinationFacts{}), Refusal::cannot_create);
}

// Standard output, the command line and the source, before the destination
// is looked at; each row holds the facts of every later refusal too.
struct RunCase {
  const char* name;
  const FileFacts* output;
  const Bytes& output_head;
  const Bytes& head;
  Refusal refused;
  bool two_paths;
  bool source_open;
};

void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

const Bytes raw_image = [] {
  Bytes bytes = bytes_of(6);
  test::put_bytes(bytes, 0, std::string("\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00", 12));
  test::put_bytes(bytes, 15, std::string("\x01", 1));
  return bytes;
}();
const Bytes mode2_image = with_volume_descriptor(bytes_of(7), 37'384);
const Bytes no_bytes;

const RunCase run_cases[] = {
    {"AnotherFileAsStandardOutput", &other_file, other_bytes, source_head, Refusal::none, true,
     true},
    {"NoFileAsStandardOutput", nullptr, no_bytes, source_head, Refusal::none, true, true},
    {"StandardOutputIsTheSourceBeforeAnOriginal", &source, another_original, another_disc,
     Refusal::source_is_output, false, true},
    {"StandardOutputShowsTheSourcesBytes", &other_file, source_head, source_head,
     Refusal::source_is_output, false, true},
    {"StandardOutputIsAnOriginalBeforeTheUsage", &other_file, another_original, another_disc,
     Refusal::output_is_original, false, false},
    {"StandardOutputShowsAnotherDisc", &other_file, another_disc, source_head, Refusal::none, true,
     true},
    {"FewerThanTwoPathsBeforeTheSource", nullptr, no_bytes, another_disc, Refusal::usage, false,
     false},
    {"ASourceThatCannotBeOpened", nullptr, no_bytes, another_disc, Refusal::cannot_open_source,
     true, false},
    {"APlainImage", nullptr, no_bytes, another_disc, Refusal::source_is_standard, true, true},
    {"ARawImage", nullptr, no_bytes, raw_image, Refusal::source_is_raw, true, true},
    {"AMode2Image", nullptr, no_bytes, mode2_image, Refusal::source_is_mode2, true, true},
    {"AnyOtherBytes", nullptr, no_bytes, other_bytes, Refusal::none, true, true},
};

class RunRefusals : public testing::TestWithParam<RunCase> {};

// The destination, which would be refused, is not looked at yet: none of
// its refusals applies.
TEST_P(RunRefusals, TheFirstThatAppliesDecides) {
  const RunCase& c = GetParam();
  EXPECT_EQ(refusal({.two_paths = c.two_paths,
                     .source = c.source_open ? &source : nullptr,
                     .source_head = c.head,
                     .source_size = source_size,
                     .output = c.output,
                     .output_head = c.output_head}),
            c.refused);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunRefusals, testing::ValuesIn(run_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A source refused is refused whatever the destination would be.
TEST(Refusals, TheSourceBeforeTheDestination) {
  EXPECT_EQ(refusal_of(source, another_disc, opened(source)), Refusal::source_is_standard);
}

}  // namespace
}  // namespace sorvane
