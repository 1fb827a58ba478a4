// SPDX-License-Identifier: MIT
#include "signatures.hpp"

#include "image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace sorvane {
namespace {

using Head = std::vector<std::byte>;

// Where each layout puts the byte that a plain image holds at `offset`.
enum class Layout { plain, original, mode2 };
// Original splits the data into 2,048-byte pieces, each after 8 bytes in a record of 2,056; mode2
// puts the same 8 bytes before each piece but steps by 2,336. Offset 32768 thus lands at 16 * 2056
// + 8 = 32904 or 16 * 2336 + 8 = 37384. Below 2048 the two agree: 1024 becomes 1032 in both.
std::size_t place(Layout layout, std::size_t offset) {
  switch (layout) {
    case Layout::plain:
      return offset;
    case Layout::original:
      return offset / 2048 * 2056 + 8 + offset % 2048;
    case Layout::mode2:
      return offset / 2048 * 2336 + 8 + offset % 2048;
  }
  // Reached only by a value that names no enumerator, since each case returns.
  return offset;
}

// Writes `bytes` at the plain `offset` of a structure as `layout` puts it.
void put(Head& head, Layout layout, std::size_t offset, const std::string& bytes) {
  // Each byte is placed by itself, because a run that crosses a 2,048-byte boundary is not
  // contiguous in the other two layouts.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t where = place(layout, offset + i);
    // Bytes past the end are dropped, so a short head holds a structure cut off. In 32,908 bytes,
    // a descriptor placed at 32904 keeps its first four.
    if (where < head.size()) head[where] = static_cast<std::byte>(bytes[i]);
  }
}

using Mark = std::function<void(Head&, Layout)>;

constexpr std::size_t sector_16 = std::size_t{16} * 2048;

// The closure holds its own copy of `bytes`, so a temporary string may be passed.
Mark at(std::size_t offset, const std::string& bytes) {
  return [=](Head& head, Layout layout) { put(head, layout, offset, bytes); };
}

// The structures, each with the fields that make it one.
const Mark iso_9660 = at(sector_16, test::volume_descriptor(17));
// The literal is split because a hex escape takes in every hex digit after it, and the C and D
// would join \x01. The 7 counts type, identifier and version.
const Mark iso_9660_version_2 = at(sector_16, std::string("\x01"
                                                          "CD001"
                                                          "\x02",
                                                          7));
const Mark cdi_label = at(sector_16, std::string("\x01"
                                                 "CD-I "
                                                 "\x01",
                                                 7));
const std::string& hfs_block = test::hfs_master_directory_block;
const Mark hfs = at(1024, hfs_block);
// Writes the whole block first, then byte 36, the length of the volume name: 0x1c is 28, one more
// than the 27 characters HFS allows.
const Mark hfs_name_too_long = [](Head& head, Layout layout) {
  put(head, layout, 1024, hfs_block);
  put(head, layout, 1024 + 36, "\x1c");
};
// The big-endian block size at byte 20 becomes 0x00000801, or 2049, which is no multiple of 512.
const Mark hfs_block_size_odd = [](Head& head, Layout layout) {
  put(head, layout, 1024, hfs_block);
  put(head, layout, 1024 + 20, std::string("\0\0\x08\x01", 4));
};
// A plain HFS volume whose time of last change spells "BD" in its low half,
// where an original's master directory block would begin.
const Mark hfs_whose_time_spells_bd = [](Head& head, Layout) {
  put(head, Layout::plain, 1024, hfs_block);
  // Plain byte 1024 + 8 = 1032 is where place() puts offset 1024 of an original.
  put(head, Layout::plain, 1024 + 8, "BD");
};
// "H+" version 4 with 4 KiB blocks; HFSX is "HX" version 5.
const Mark hfs_plus =
    at(1024, std::string("H+\0\x04", 4) + std::string(36, '\0') + std::string("\0\0\x10\0", 4));
const Mark hfsx =
    at(1024, std::string("HX\0\x05", 4) + std::string(36, '\0') + std::string("\0\0\x10\0", 4));
// The signature of HFS Plus with the version of HFSX: each is valid, but not the pair.
const Mark hfs_plus_version_5 =
    at(1024, std::string("H+\0\x05", 4) + std::string(36, '\0') + std::string("\0\0\x10\0", 4));
// Linux's hfsplus writes "H+Lx" as the last mounted version, 8 bytes into
// the volume header of a plain volume: an original's place.
const Mark hfs_plus_mounted_by_linux = [](Head& head, Layout) {
  put(head, Layout::plain, 1024,
      std::string("H+\0\x04", 4) + "H+Lx" + std::string(32, '\0') + std::string("\0\0\x10\0", 4));
};
// A driver descriptor of 2,048-byte blocks, its map's entry a block after it.
const Mark partition_map = [](Head& head, Layout layout) {
  // The block size is big-endian after the signature: 08 00 is 2048, so the entry belongs at 2048.
  put(head, layout, 0, std::string("ER\x08\0", 4));
  put(head, layout, 2048, std::string("PM\0\0", 4));
};
// Here the size is 02 00, or 512, and the entry follows at 512, within the first sector.
const Mark partition_map_of_512_byte_entries = [](Head& head, Layout layout) {
  put(head, layout, 0, std::string("ER\x02\0", 4));
  put(head, layout, 512, std::string("PM\0\0", 4));
};
// Offset 2048 keeps the filler of the head, so no entry backs the descriptor.
const Mark partition_map_without_entries = at(0, std::string("ER\x08\0", 4));
// Twelve bytes of sync pattern, then the header: address 00:02:00, where a disc's first sector
// lies, and mode 1. The layout is ignored, as the pattern begins the raw sector itself.
const Mark raw_sector = [](Head& head, Layout) {
  put(head, Layout::plain, 0, std::string("\0\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\0", 12));
  put(head, Layout::plain, 12, std::string("\0\x02\0\x01", 4));
};
// The same sync pattern, but the mode byte at 15 is 0 instead of 1.
const Mark sync_pattern_alone = [](Head& head, Layout) {
  put(head, Layout::plain, 0,
      std::string("\0\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\0\0\0\0\0", 16));
};

struct FormatCase {
  const char* name;
  // Applied in this order, so a later mark overwrites an earlier one where they overlap.
  std::vector<std::pair<Mark, Layout>> marks;
  ImageFormat format;
  // Length of the head in bytes; a row gives it only to test a shorter one.
  std::size_t size = signature_span;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FormatCase. Failures then show the name and not the bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

// Must stay below the marks: it copies them during static initialization, which runs in order of
// definition within a file.
const FormatCase format_cases[] = {
    {"Nothing", {}, ImageFormat::unknown},
    {"Empty", {}, ImageFormat::unknown, 0},
    {"Iso9660InRecords", {{iso_9660, Layout::original}}, ImageFormat::original},
    {"Iso9660InSectors", {{iso_9660, Layout::plain}}, ImageFormat::plain},
    {"Iso9660In2336ByteSectors", {{iso_9660, Layout::mode2}}, ImageFormat::mode2_2336},
    {"Iso9660OfAnotherVersion", {{iso_9660_version_2, Layout::plain}}, ImageFormat::unknown},
    {"CdiLabelInRecords", {{cdi_label, Layout::original}}, ImageFormat::original},
    {"CdiLabelInSectors", {{cdi_label, Layout::plain}}, ImageFormat::plain},
    {"CdiLabelIn2336ByteSectors", {{cdi_label, Layout::mode2}}, ImageFormat::mode2_2336},
    {"HfsInRecords", {{hfs, Layout::original}}, ImageFormat::original},
    {"HfsInSectors", {{hfs, Layout::plain}}, ImageFormat::plain, 2048},
    {"HfsWhoseTimeSpellsBd", {{hfs_whose_time_spells_bd, Layout::plain}}, ImageFormat::plain},
    {"HfsWithAVolumeNameTooLong", {{hfs_name_too_long, Layout::plain}}, ImageFormat::unknown},
    {"HfsWithAnOddBlockSize", {{hfs_block_size_odd, Layout::original}}, ImageFormat::unknown},
    {"HfsPlusInRecords", {{hfs_plus, Layout::original}}, ImageFormat::original},
    {"HfsPlusInSectors", {{hfs_plus, Layout::plain}}, ImageFormat::plain},
    {"HfsxInSectors", {{hfsx, Layout::plain}}, ImageFormat::plain},
    {"HfsPlusOfHfsxsVersion", {{hfs_plus_version_5, Layout::plain}}, ImageFormat::unknown},
    {"HfsPlusMountedByLinux", {{hfs_plus_mounted_by_linux, Layout::plain}}, ImageFormat::plain},
    {"PartitionMapInRecords", {{partition_map, Layout::original}}, ImageFormat::original},
    {"PartitionMapInSectors", {{partition_map, Layout::plain}}, ImageFormat::plain},
    {"PartitionMapOf512ByteEntries",
     {{partition_map_of_512_byte_entries, Layout::plain}},
     ImageFormat::plain},
    {"PartitionMapWithoutEntries",
     {{partition_map_without_entries, Layout::plain}},
     ImageFormat::unknown},
    // An original's structures are evidence enough, whatever else shows.
    {"BothPlacesOfIso9660",
     {{iso_9660, Layout::plain}, {iso_9660, Layout::original}},
     ImageFormat::original},
    {"HfsInRecordsIso9660InSectors",
     {{hfs, Layout::original}, {iso_9660, Layout::plain}},
     ImageFormat::original},
    // Sector 0 lies alike in an original and in a 2336-byte image.
    {"HfsAnd2336ByteIso9660",
     {{hfs, Layout::mode2}, {iso_9660, Layout::mode2}},
     ImageFormat::mode2_2336},
    {"RawSectors", {{raw_sector, Layout::plain}}, ImageFormat::raw_2352, 2352},
    {"SyncPatternOfNoMode", {{sync_pattern_alone, Layout::plain}}, ImageFormat::unknown, 2352},
    {"CutShortInsideTheDescriptor", {{iso_9660, Layout::original}}, ImageFormat::unknown, 32'908},
};

class Formats : public testing::TestWithParam<FormatCase> {};

TEST_P(Formats, ShowOnlyWhatTheStructuresProve) {
  const FormatCase& c = GetParam();
  // Bytes that no mark writes stay 0x5a, so a row without marks tests a head of filler alone, or
  // an empty one at size 0.
  Head head(c.size, std::byte{0x5a});
  for (const auto& [mark, layout] : c.marks)
    mark(head, layout);
  EXPECT_EQ(image_format(head), c.format);
}

// The name becomes part of the test's own, so each row needs a unique one of letters and digits,
// without spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(Cases, Formats, testing::ValuesIn(format_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvane
