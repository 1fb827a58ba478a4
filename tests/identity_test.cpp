// SPDX-License-Identifier: MIT
#include "identity.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>

namespace sorvane {
namespace {

constexpr std::uint64_t disk = 0x801;
constexpr std::uint64_t other_disk = 0x802;
constexpr std::uint64_t overlay = 0x2a;
constexpr std::uint64_t mirror = 0x2b;

struct Shown {
  bool any = false;
  std::initializer_list<std::uint64_t> devices = {};
};

FileName file(std::uint64_t device, std::uint64_t inode, Shown also = {},
              std::int64_t modified = 1'700'000'000) {
  FileName name{.kind = FileKind::regular,
                .device = device,
                .inode = inode,
                .size = 6168,
                .modified_seconds = modified,
                .modified_nanoseconds = 5,
                .shows = {}};
  name.shows.add(device);
  for (const std::uint64_t shown : also.devices)
    name.shows.add(shown);
  name.shows.any = also.any;
  return name;
}

FileName block_device(std::uint64_t node_inode, std::uint64_t special_device) {
  FileName name{.kind = FileKind::block_device,
                .device = 5,
                .inode = node_inode,
                .special_device = special_device,
                .shows = {}};
  name.shows.add(5);
  return name;
}

FileFacts facts(std::initializer_list<FileName> chain) {
  FileFacts facts;
  for (const FileName& name : chain)
    facts.names[facts.count++] = name;
  return facts;
}

struct IdentityCase {
  const char* name;
  FileFacts a;
  FileFacts b;
  bool same;
};

void PrintTo(const IdentityCase& c, std::ostream* os) {
  *os << c.name;
}

const FileName source = file(disk, 12);
const FileName loop0 = block_device(100, 0x0700);
const FileName loop1 = block_device(101, 0x0701);

const IdentityCase identity_cases[] = {
    {"OneInode", facts({source}), facts({file(disk, 12)}), true},
    {"AnotherInode", facts({source}), facts({file(disk, 13)}), false},
    {"TheSameInodeNumberOnAnotherDisk", facts({source}), facts({file(other_disk, 12)}), false},
    {"OneDeviceUnderTwoNodes", facts({block_device(100, 0x0700)}),
     facts({block_device(200, 0x0700)}), true},
    {"LoopDeviceOverTheFile", facts({loop0, source}), facts({source}), true},
    {"TwoLoopDevicesOverOneFile", facts({loop0, source}), facts({loop1, source}), true},
    {"LoopDeviceOverALoopDeviceOverTheFile", facts({loop1, loop0, source}), facts({source}), true},
    {"LoopDeviceOverAnotherFile", facts({loop0, file(disk, 13)}), facts({source}), false},
    // Views show the file they draw on with its inode number, size and time.
    {"OverlayOverTheFilesDisk", facts({file(overlay, 12, {.devices = {disk}})}), facts({source}),
     true},
    {"MirrorOverTheFilesDisk", facts({file(mirror, 12, {.devices = {disk}})}), facts({source}),
     true},
    {"MirrorUnderALoopDevice", facts({loop0, file(mirror, 12, {.devices = {disk}})}),
     facts({source}), true},
    {"TwoMirrorsOfOneFolder", facts({file(mirror, 12, {.devices = {disk}})}),
     facts({file(mirror + 1, 12, {.devices = {disk}})}), true},
    {"ViewThatCannotBeToldApart", facts({file(mirror, 12, {.any = true})}), facts({source}), true},
    {"ViewOfAFileWithAnotherTime", facts({file(mirror, 12, {.devices = {disk}}, 1)}),
     facts({source}), false},
    // A copy looks the same and is not a view: a btrfs snapshot, `cp -p` on
    // another volume, each seen through a mirror of its own.
    {"SnapshotOnItsOwnDevice", facts({file(other_disk, 12)}), facts({source}), false},
    {"CopiesThroughMirrorsOfTwoDisks", facts({file(mirror, 12, {.devices = {disk}})}),
     facts({file(mirror + 1, 12, {.devices = {other_disk}})}), false},
    {"MirrorOfARemoteFolder", facts({file(mirror, 12)}), facts({file(mirror + 1, 12)}), false},
};

class Identity : public testing::TestWithParam<IdentityCase> {};

TEST_P(Identity, DecidesBothWaysAlike) {
  const IdentityCase& c = GetParam();
  EXPECT_EQ(may_be_same_file(c.a, c.b), c.same);
  EXPECT_EQ(may_be_same_file(c.b, c.a), c.same);
}

INSTANTIATE_TEST_SUITE_P(Cases, Identity, testing::ValuesIn(identity_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Devices, PastCapacityShowAny) {
  Devices devices;
  for (std::uint64_t id = 1; id <= Devices::capacity + 1; ++id)
    devices.add(id);
  Devices far;
  far.add(1000);
  EXPECT_TRUE(devices.any);
  EXPECT_TRUE(devices.overlaps(far));
}

TEST(Samples, SpreadOverTheCommonBytesFromFirstToLast) {
  EXPECT_EQ(sample_offset(0, 1 << 20), 0);
  EXPECT_EQ(sample_offset(sample_count - 1, 1 << 20), (1 << 20) - sample_size);
  EXPECT_EQ(sample_offset(sample_count - 1, 100), 0);  // shorter than one sample
  for (std::int64_t index = 1; index < sample_count; ++index)
    EXPECT_GT(sample_offset(index, 1 << 20), sample_offset(index - 1, 1 << 20));
}

}  // namespace
}  // namespace sorvane
