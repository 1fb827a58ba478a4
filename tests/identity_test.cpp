// SPDX-License-Identifier: MIT
#include "identity.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>

namespace sorvane {
namespace {

// `disk` and `other_disk` hold files themselves; `overlay` and `mirror` number views, which show
// files of another device under a number of their own.
constexpr std::uint64_t disk = 0x801;
constexpr std::uint64_t other_disk = 0x802;
constexpr std::uint64_t overlay = 0x2a;
constexpr std::uint64_t mirror = 0x2b;

// What a view shows besides its own device: the devices listed, or with `any` set, possibly every
// one. The list is read only during the call to file(), so its elements need not outlive that
// call.
struct Shown {
  bool any = false;
  std::initializer_list<std::uint64_t> devices = {};
};

// Size and time are alike by default, so two files differ only in what a case sets: device, inode
// number, devices shown or time.
NameFacts file(std::uint64_t device, std::uint64_t inode, Shown also = {},
               std::int64_t modified = 1'700'000'000'000'000'005) {
  NameFacts name{.kind = FileKind::regular,
                 .device = device,
                 .inode = inode,
                 .size = 6168,
                 .modified_ns = modified,
                 .shows = {}};
  // A file shows its own device in every case, so a plain file and a view of it overlap once the
  // view lists that device.
  name.shows.add(device);
  for (const std::uint64_t shown : also.devices)
    name.shows.add(shown);
  name.shows.any = also.any;
  return name;
}

// Every node sits on the same device, 5, so `node_inode` tells nodes apart while `special_device`
// tells which device they open. A `whole_disk` of 0 makes the device its own whole disk, as for
// the loop devices; a partition must name its disk.
NameFacts block_device(std::uint64_t node_inode, std::uint64_t special_device,
                       std::uint64_t whole_disk = 0) {
  NameFacts name{.kind = FileKind::block_device,
                 .device = 5,
                 .inode = node_inode,
                 .special_device = special_device,
                 .whole_disk = whole_disk == 0 ? special_device : whole_disk,
                 .shows = {}};
  name.shows.add(5);
  return name;
}

// The order is that of the chain: the name itself first, then what lies behind it, so a loop
// device comes before its backing file. Nothing here checks the length against the room in
// `names`; the longest chain used has three.
FileFacts facts(std::initializer_list<NameFacts> chain) {
  FileFacts facts;
  for (const NameFacts& name : chain)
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

const NameFacts source = file(disk, 12);
// The two loop devices differ in node and in device number, so only a backing file in their chains
// can tie them together.
const NameFacts loop0 = block_device(100, 0x0700);
const NameFacts loop1 = block_device(101, 0x0701);

// Two mirrors, 0x2b and 0x2c, tie when both show 0x801 with inode 12, but not when each shows only
// itself. A time of 1 does no harm where the view names its device, yet rules out the match where
// it only says `any`.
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
    // Where the view's source is known, its inode number ties it, though its
    // cache may show an old time; where it is not, its size and time must match.
    {"ViewOfAFileWithACachedTime", facts({file(mirror, 12, {.devices = {disk}}, 1)}),
     facts({source}), true},
    {"ViewThatCannotBeToldApart", facts({file(mirror, 12, {.any = true})}), facts({source}), true},
    {"ViewThatCannotBeToldWithAnotherTime", facts({file(mirror, 12, {.any = true}, 1)}),
     facts({source}), false},
    // A copy looks the same and is not a view: a btrfs snapshot, `cp -p` on
    // another volume, each seen through a mirror of its own.
    {"SnapshotOnItsOwnDevice", facts({file(other_disk, 12)}), facts({source}), false},
    {"CopiesThroughMirrorsOfTwoDisks", facts({file(mirror, 12, {.devices = {disk}})}),
     facts({file(mirror + 1, 12, {.devices = {other_disk}})}), false},
    {"MirrorOfARemoteFolder", facts({file(mirror, 12)}), facts({file(mirror + 1, 12)}), false},
};

class Identity : public testing::TestWithParam<IdentityCase> {};

// The answer must not depend on which file is named first, so each case is asked in both orders.
TEST_P(Identity, DecidesBothWaysAlike) {
  const IdentityCase& c = GetParam();
  EXPECT_EQ(may_be_same_file(c.a, c.b), c.same);
  EXPECT_EQ(may_be_same_file(c.b, c.a), c.same);
}

INSTANTIATE_TEST_SUITE_P(Cases, Identity, testing::ValuesIn(identity_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// An id that finds no room must not be lost, or a view would seem unrelated to a device it shows.
// One id more than the capacity therefore turns the set into one that overlaps with everything.
TEST(Devices, PastCapacityShowAny) {
  Devices devices;
  for (std::uint64_t id = 1; id <= Devices::capacity + 1; ++id)
    devices.add(id);
  Devices far;
  // 1000 is not among the ids added as long as the capacity is below 999, so the overlap can come
  // only from `any`.
  far.add(1000);
  EXPECT_TRUE(devices.any);
  EXPECT_TRUE(devices.overlaps(far));
}

// The file system that holds a file, and what it lives on.
FileFacts on(std::initializer_list<Beneath::Disk> disks,
             std::initializer_list<NameFacts> files = {}) {
  // The held file is `source` in every case; only what its file system lives on varies, either
  // disks, each given with its whole disk, or backing files.
  FileFacts held = facts({source});
  for (const Beneath::Disk& each : disks)
    held.beneath.add(each);
  for (const NameFacts& backing : files)
    held.beneath.add(backing);
  return held;
}

constexpr std::uint64_t sda = 0x800;
constexpr std::uint64_t sda1 = 0x801;
constexpr std::uint64_t sda2 = 0x802;
// This number shows no link to loop0's 0x0700, so a case has to pass 0x0700 as the whole disk.
constexpr std::uint64_t loop0p1 = 0x10301;

// The relation has a direction: `beneath` says whether `file` lies under the file system that
// holds `other`, not the reverse.
struct BeneathCase {
  const char* name;
  FileFacts file;
  FileFacts other;
  bool beneath;
};

void PrintTo(const BeneathCase& c, std::ostream* os) {
  *os << c.name;
}

// Sharing a whole disk is not enough: for a file system on 0x801 of disk 0x800, a write to 0x800
// reaches it, but one to 0x802 does not. If it lives on the whole of 0x0700, a write to any
// partition of that disk counts. A backing file is matched as in the identity cases, through loop
// devices and views.
const BeneathCase beneath_cases[] = {
    {"ThePartitionItLivesOn", facts({block_device(100, sda1, sda)}), on({{sda1, sda}}), true},
    {"ItsWholeDisk", facts({block_device(100, sda)}), on({{sda1, sda}}), true},
    {"AnotherPartitionOfItsDisk", facts({block_device(100, sda2, sda)}), on({{sda1, sda}}), false},
    {"APartitionOfTheDiskItLivesOn", facts({block_device(100, loop0p1, 0x0700)}),
     on({{0x0700, 0x0700}}), true},
    {"TheFileBehindItsLoopDevice", facts({file(disk, 40)}),
     on({{0x0700, 0x0700}}, {file(disk, 40)}), true},
    {"AnotherLoopDeviceOverThatFile", facts({loop1, file(disk, 40)}),
     on({{0x0700, 0x0700}}, {file(disk, 40)}), true},
    {"AnotherFileBesideIt", facts({file(disk, 41)}), on({{0x0700, 0x0700}}, {file(disk, 40)}),
     false},
    // The loop device was set up through a view (a FUSE mirror) of the file.
    {"TheFileThatAViewBehindItsLoopDeviceShows", facts({file(disk, 40)}),
     on({{0x0700, 0x0700}}, {file(mirror, 40, {.devices = {disk}})}), true},
    {"AFileOfTheSameNumberElsewhere", facts({file(other_disk, 40)}),
     on({{0x0700, 0x0700}}, {file(mirror, 40, {.devices = {disk}})}), false},
    {"NothingKnownBeneath", facts({block_device(100, sda1, sda)}), facts({source}), false},
};

class LiesBeneath : public testing::TestWithParam<BeneathCase> {};

// Asked in one order only, unlike Identity, as the answer may differ when the two are exchanged.
TEST_P(LiesBeneath, WhereAWriteLandsOnTheOthersDisk) {
  const BeneathCase& c = GetParam();
  EXPECT_EQ(lies_beneath(c.file, c.other), c.beneath);
}

INSTANTIATE_TEST_SUITE_P(Cases, LiesBeneath, testing::ValuesIn(beneath_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Times beyond what nanoseconds since 1970 can count stay at the limits.
TEST(Nanoseconds, HoldAtTheLimitsOfTheType) {
  // The arguments are a count, the nanoseconds in one unit, and a rest to add. 9,300,000,000
  // seconds make 9.3e18, past the highest value of about 9.22e18, so the result must stop there
  // and not wrap round to a negative time. The rest is added to negative counts too: -1 second and
  // 500 give -999,999,500.
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(nanoseconds_from(1'700'000'000, 1'000'000'000, 5), 1'700'000'000'000'000'005);
  EXPECT_EQ(nanoseconds_from(9'300'000'000, 1'000'000'000, 999'999'999), highest);
  EXPECT_EQ(nanoseconds_from(-9'300'000'000, 1'000'000'000), lowest);
  EXPECT_EQ(nanoseconds_from(highest, 100), highest);
  EXPECT_EQ(nanoseconds_from(-1, 1'000'000'000, 500), -999'999'500);
}

}  // namespace
}  // namespace sorvane
