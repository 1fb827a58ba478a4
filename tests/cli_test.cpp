// SPDX-License-Identifier: MIT
// The program run as a user runs it, on every platform: one row per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

#include "cases.hpp"
#include "writeback.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvane::test {
namespace {

const Bytes old_bytes = make_image(0, 5000);

const char* const no_file_size_limit = "RLIMIT_FSIZE is POSIX";
const char* const no_preloading =
    "the fault shim is preloaded with LD_PRELOAD, which Windows lacks";
const char* const no_dev = "/dev is POSIX; Windows has NUL and CON";

// Reads of the source fail with EIO from byte `byte` of record `record` on.
Conditions read_error_at(std::int64_t record, std::int64_t byte = 0) {
  return {.faults = {"SORVANE_FAULT_READ_EIO_AT=" + std::to_string(record * 2056 + byte)}};
}

Case posix_only(Case c, const char* why) {
  c.posix_only = why;
  return c;
}

Conditions fault(const char* setting) {
  return {.faults = {setting}};
}

// What a case that runs the program as root without its power over file
// permissions lacks here.
std::string needs_root_on_linux() {
#if defined(__linux__)
  return geteuid() == 0 ? std::string() : std::string("needs root");
#elif defined(_WIN32)
  return {};
#else
  return "needs Linux's capability bounding set";
#endif
}

// The case run where the system hides the identity of dst.iso.
Case hidden(Case c) {
  c.conditions = fault("SORVANE_FAULT_HIDE_IDENTITY=dst.iso");
  c.posix_only = no_preloading;
  return c;
}

Step file_of(const char* name, const Bytes& bytes) {
  return [=](Folder& folder) { write_bytes(folder.path() / name, bytes); };
}

Step folder_named(const char* name) {
  return [=](Folder& folder) { fs::create_directory(folder.path() / name); };
}

Step hard_link(const char* target, const char* name) {
  return
      [=](Folder& folder) { fs::create_hard_link(folder.path() / target, folder.path() / name); };
}

// A time of last change well before the run's own writes, which a file
// system's clock, coarse as it may be, tells apart.
Step written_an_hour_ago(const char* name) {
  return [=](Folder& folder) {
    const fs::path path = folder.path() / name;
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
  };
}

Step symbolic_link(const char* target, const char* name) {
  return [=](Folder& folder) { fs::create_symlink(target, folder.path() / name); };
}

// A FIFO named `name`; with `held_open`, the test holds its read end and
// never reads, so that a writer blocks once the pipe is full.
Step fifo([[maybe_unused]] const char* name, [[maybe_unused]] bool held_open = false) {
  return [=]([[maybe_unused]] Folder& folder) {
#ifndef _WIN32
    const fs::path path = folder.path() / name;
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    if (!held_open) return;
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    folder.on_removal([reader] { close(reader); });
#endif
  };
}

// What a run into the file or pipe of standard output prints, and leaves.
Case into_standard_output(const char* name, Conditions conditions) {
  return {.name = name,
          .setup = image_of(3),
          .args = {"src.iso", "/dev/stdout"},
          .out = processing("src.iso") + messages::destination_is_output,
          .status = 1,
          .check = source_unchanged(3),
          .conditions = std::move(conditions),
          .posix_only = no_dev};
}

// A name that, printed as it is, redraws the screen as a finished run of
// another image and hides what follows.
const std::string spoofing_name =
    "evil\b\b\b\b\x1b[2K\rSorvane 0.1\n\nProcessing file: 'good.iso'\nConverting...Done!\n\x1b[8m";
const std::string spoofing_name_shown =
    "evil\\010\\010\\010\\010\\033[2K\\015Sorvane 0.1\\012\\012Processing file: "
    "'good.iso'\\012Converting...Done!\\012\\033[8m";

const std::string killed_at_first_update = failed("src.iso", 300, 0, "");

// The sync_file_range call that starts the first window (1 MiB) fails with
// `error` (a lost write that the disk reports once), or else the final
// fdatasync does: either way the run fails, whatever the error says, and the
// records before it are on the destination.
Case writeback_fails(const char* name, const std::string& error) {
  constexpr std::int64_t first_window = WritebackPacer::smallest_window / 2048;
  return {.name = name,
          .setup = image_of(5000),
          .out = failed("src.iso", 5000, first_window - 128, cannot_write),
          .status = 1,
          .check = destination_holds(5000, first_window),
          .conditions = fault(("SORVANE_FAULT_SYNC_RANGE=" + error).c_str()),
          .posix_only = no_preloading};
}
Case flush_fails(const char* name, const std::string& error) {
  return failing_run(name, 299, 300, cannot_write,
                     fault(("SORVANE_FAULT_FDATASYNC=" + error).c_str()), no_preloading);
}

// Bytes of another file, which differ from a source image at every offset.
Bytes other_bytes(std::int64_t size) {
  return Bytes(static_cast<std::size_t>(size), std::byte{0xA5});
}

// The first `sectors` sectors of a `records`-record image, followed by what
// `old` holds past them: a destination written over in place, and not cut.
Step written_over(const Bytes& old, std::int64_t records, std::int64_t sectors) {
  return [=](Folder& folder) {
    Bytes expected = expected_sectors(make_image(records), sectors);
    expected.insert(expected.end(), old.begin() + static_cast<std::ptrdiff_t>(expected.size()),
                    old.end());
    expect_file(folder.path() / "dst.iso", expected);
  };
}

const Bytes copy_of_source = make_image(600);

// `old` with its first `sectors` sectors those of `image`.
Bytes written_over_in_place(const Bytes& image, std::int64_t sectors, const Bytes& old) {
  Bytes bytes = old;
  std::copy_n(image.begin(), sectors * 2048, bytes.begin());
  return bytes;
}

// 300 records whose first 64 KiB are zeros.
const Bytes zeros_then_records = [] {
  Bytes image = make_image(300);
  std::fill_n(image.begin(), 68 << 10, std::byte{0});
  return image;
}();
const Bytes other_file = other_bytes(std::int64_t{600} * 2048);

// A sparse 200,000-record source converted over a longer destination of
// other bytes, killed once it has shown 1%: the destination is never
// emptied, so it keeps its length, and its first mebibyte, written before
// the first update, holds the source's sectors.
Case killed_over_another_file() {
  const std::string one_percent = failed("src.iso", 200'000, 1920, "");
  static constexpr std::int64_t old_size = std::int64_t{500} << 20;
  return {
      .name = "KilledOverALongerOtherFileLeavesNewSectorsThenOld",
      .setup = all_of({sparse_image_of(200'000, 300),
                       [](Folder& folder) {
                         const fs::path old = folder.path() / "dst.iso";
                         write_bytes(old, other_bytes(1 << 20));
                         fs::resize_file(old, static_cast<std::uintmax_t>(old_size));
                       }}),
      .out = one_percent,
      .status = 128 + 15,
      .check =
          [](Folder& folder) {
            const fs::path left = folder.path() / "dst.iso";
            ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(left)), old_size);
            Bytes head(std::size_t{1} << 20);
            std::ifstream in(left, std::ios::binary);
            in.read(reinterpret_cast<char*>(head.data()),
                    static_cast<std::streamsize>(head.size()));
            Bytes expected = expected_sectors(make_image(300));
            expected.resize(head.size());
            EXPECT_TRUE(same_image(head, expected)) << "in the first mebibyte";
          },
      .conditions = {.output_to_file = true, .kill_once_printed = one_percent, .kill_signal = 15},
      .out_end = "%",  // killed after some update
      .posix_only = "SIGTERM is POSIX"};
}

// Discs that the signatures tell: an original of 2056-byte records, its
// conversion, a raw 2352-byte image, and what a run killed while converting
// in place leaves.
const Bytes mac_disc = make_mac_image(300);
const Bytes converted_disc = expected_sectors(mac_disc);
const Bytes raw_disc = [] {
  Bytes raw(std::size_t{2352} * 40, std::byte{0x33});
  raw[0] = raw[11] = std::byte{0};
  std::fill(raw.begin() + 1, raw.begin() + 11, std::byte{0xff});
  raw[15] = std::byte{1};  // mode 1
  return raw;
}();
const Bytes raw_mode2_disc = [] {
  Bytes raw = raw_disc;
  raw[15] = std::byte{2};  // mode 2, as a raw CD-ROM XA image holds it
  return raw;
}();
const Bytes half_converted_disc = [] {
  Bytes half = expected_sectors(mac_disc, 200);
  half.insert(half.end(), mac_disc.begin() + std::ptrdiff_t{200} * 2048, mac_disc.end());
  return half;
}();

// Another original; a CD-i original; a plain ISO 9660 image and an HFS
// volume, neither a conversion of the test's images; a 2336-byte Mode 2 image.
const Bytes other_mac_disc = [] {
  Bytes disc = mac_disc;
  disc[0] ^= std::byte{0xff};
  return disc;
}();
const Bytes cdi_disc = [] {
  Bytes disc = make_image(300);
  put_bytes(disc, 16 * 2056 + 8,
            "\x01"
            "CD-I "
            "\x01");
  return disc;
}();
const Bytes plain_disc = make_plain_disc(600);
const Bytes hfs_volume = [] {
  Bytes volume = make_plain_disc(40);
  std::fill_n(volume.begin() + std::ptrdiff_t{16} * 2048, 7, std::byte{0});
  put_bytes(volume, 1024, hfs_master_directory_block);
  return volume;
}();
const Bytes mode2_disc = [] {
  Bytes disc = make_image(0, std::int64_t{2336} * 40);
  put_bytes(disc, 16 * 2336 + 8, volume_descriptor(40));
  return disc;
}();

Step kept(const char* name, const Bytes& bytes) {
  return [=](Folder& folder) { expect_file(folder.path() / name, bytes); };
}

// A source that shows another format, refused before a destination is made.
Case refused_format(const char* name, const Bytes& source, const char* message) {
  return {.name = name,
          .setup = file_of("src.iso", source),
          .out = processing("src.iso") + message,
          .status = 1,
          .check = all_of({absent("dst.iso"), kept("src.iso", source)})};
}

// The destination's name switched, right after the run opens it, between an
// original and this source's old conversion: what a run writes over is what
// it opened and read, whatever the name shows later.
const Bytes flipped_source = [] {
  Bytes source = make_mac_image(20);
  source[0] ^= std::byte{0xff};
  return source;
}();
const Bytes flipped_original = make_mac_image(20);

Case flipped_after_opening(const char* name, const char* opened, const char* later, std::string out,
                           int status, const Bytes& old_afterwards) {
  return {.name = name,
          .setup =
              all_of({file_of("src.iso", flipped_source), file_of("original.iso", flipped_original),
                      file_of("old.iso", expected_sectors(flipped_source, 17)),
                      symbolic_link(opened, "dst.iso"), symbolic_link(later, "dst.iso.swap")}),
          .out = std::move(out),
          .status = status,
          .check = all_of({kept("original.iso", flipped_original), kept("src.iso", flipped_source),
                           kept("old.iso", old_afterwards)}),
          .conditions = fault("SORVANE_FAULT_SWAP_AFTER_OPEN=dst.iso"),
          .posix_only = no_preloading};
}

// An original cut short: its first `records` records of a disc that its
// structures say is `disc_records` long.
Step cut_short(std::int64_t records, std::int64_t disc_records) {
  return [=](Folder& folder) {
    Bytes disc = make_mac_image(disc_records);
    disc.resize(static_cast<std::size_t>(records * 2056));
    write_bytes(folder.path() / "src.iso", disc);
  };
}

// The same with an HFS+ volume header alone, whose volume is
// `volume_blocks` blocks of 4 KiB.
Step hfs_plus_volume_of(std::int64_t records, std::uint32_t volume_blocks) {
  return [=](Folder& folder) {
    Bytes disc = make_image(records);
    std::string header = std::string("H+\0\x04", 4) + std::string(36, '\0') +
                         std::string("\0\0\x10\0", 4) + std::string(4, '\0');
    for (int i = 0; i < 4; ++i)
      header[static_cast<std::size_t>(47 - i)] = static_cast<char>(volume_blocks >> (8 * i));
    put_bytes(disc, 1024 + 8, header);
    write_bytes(folder.path() / "src.iso", disc);
  };
}

// dst.iso holds the conversion of src.iso as the run found it.
Step destination_holds_sectors_of_the_source(std::int64_t records) {
  return [=](Folder& folder) {
    expect_file(folder.path() / "dst.iso",
                expected_sectors(read_bytes(folder.path() / "src.iso"), records));
  };
}

std::string warned_shorter(const char* path, std::int64_t records) {
  const std::string whole = converted(path, records);
  return processing(path) + messages::shorter_than_disc + whole.substr(processing(path).size());
}

const Case cases[] = {
    // Arguments.
    {.name = "NoArguments", .args = {}, .out = usage, .status = 1, .check = absent("dst.iso")},
    {.name = "OneArgument",
     .setup = image_of(1),
     .args = {"src.iso"},
     .out = usage,
     .status = 1,
     .check = absent("dst.iso")},
    {.name = "ExtraArgumentsAreIgnored",
     .setup = image_of(3),
     .args = {"src.iso", "dst.iso", "more", "-x"},
     .out = converted("src.iso", 3),
     .check = destination_holds(3)},

    // Record counts around the update interval, and tails that make no record.
    converts("EmptySource", 0),
    converts("SourceShorterThanARecord", 0, 2055),
    converts("OneRecord", 1),
    converts("128Records", 128),
    converts("129Records", 129),
    converts("300Records", 300),
    converts("ThreeRecordsAndATail", 3, 100),
    // An existing destination is never emptied: it is written over in place
    // and cut at the end, so that a failed run leaves new sectors, then old.
    {.name = "LongerDestinationIsCutToTheImage",
     .setup = all_of({image_of(2), file_of("dst.iso", other_bytes(std::int64_t{9} * 2056))}),
     .out = converted("src.iso", 2),
     .check = destination_holds(2)},
    // The source's own bytes tie two names, whatever the names say: a copy
    // of it, longer or not, is kept as the source itself is.
    {.name = "CopyOfTheSourceIsKept",
     .setup = all_of({image_of(300), file_of("dst.iso", copy_of_source)}),
     .out = processing("src.iso") + messages::same_file,
     .status = 1,
     .check = all_of({source_unchanged(300), kept("dst.iso", copy_of_source)})},
    {.name = "FailureOverAnotherFileLeavesNewSectorsThenOld",
     .setup = all_of({image_of(300), file_of("dst.iso", other_file)}),
     .out = failed("src.iso", 300, 200, cannot_write),
     .status = 1,
     .check = written_over(other_file, 300, 200),
     .conditions = {.file_size_limit = 200 * 2048},
     .posix_only = no_file_size_limit},
    {.name = "ReadFailureOverAnotherFileLeavesNewSectorsThenOld",
     .setup = all_of({image_of(300), file_of("dst.iso", other_file)}),
     .out = failed("src.iso", 300, 200, cannot_read),
     .status = 1,
     .check = written_over(other_file, 300, 200),
     .conditions = read_error_at(200),
     .posix_only = no_preloading},
    // The image reaches the disk before the old tail is cut: a failed flush
    // keeps the old length.
    {.name = "FirstFlushFailsOverALongerFile",
     .setup = all_of({image_of(300), file_of("dst.iso", other_file)}),
     .out = failed("src.iso", 300, 299, cannot_write),
     .status = 1,
     .check = written_over(other_file, 300, 300),
     .conditions = fault("SORVANE_FAULT_FDATASYNC=1"),
     .posix_only = no_preloading},
    killed_over_another_file(),
    {.name = "DestinationIsDevNull",
     .setup = image_of(129),
     .args = {"src.iso", "/dev/null"},
     .out = converted("src.iso", 129),
     .check = source_unchanged(129),
     .posix_only = no_dev},

    // A download cut short at a record boundary: its disc says so.
    {.name = "OriginalCutShortIsToldSo",
     .setup = cut_short(200, 300),
     .out = warned_shorter("src.iso", 200),
     .check = destination_holds_sectors_of_the_source(200)},
    // A source cut short over the whole conversion of its disc: its own
    // conversion, written over and cut to the sectors there are.
    {.name = "ShortSourceOverItsLongerOldConversion",
     .setup = all_of({cut_short(200, 300),
                      [](Folder& folder) {
                        write_bytes(folder.path() / "dst.iso",
                                    expected_sectors(make_mac_image(300)));
                      }}),
     .out = warned_shorter("src.iso", 200),
     .check = destination_holds_sectors_of_the_source(200)},
    {.name = "OriginalPaddedPastItsDiscIsNoWarning",
     .setup =
         [](Folder& folder) {
           Bytes disc = make_mac_image(300);
           const Bytes padding = make_image(100);
           disc.insert(disc.end(), padding.begin(), padding.end());
           write_bytes(folder.path() / "src.iso", disc);
         },
     .out = converted("src.iso", 400),
     .check = destination_holds_sectors_of_the_source(400)},
    {.name = "HfsPlusVolumeCutShortIsToldSo",
     .setup = hfs_plus_volume_of(300, 151),
     .out = warned_shorter("src.iso", 300),
     .check = destination_holds_sectors_of_the_source(300)},
    {.name = "HfsPlusVolumeThatFitsIsNoWarning",
     .setup = hfs_plus_volume_of(300, 150),
     .out = converted("src.iso", 300),
     .check = destination_holds_sectors_of_the_source(300)},
    // What the signatures show: a plain or raw image is no source, and an
    // original is no destination, which a wildcard or swapped arguments give.
    {.name = "MacDiscConverts",
     .setup = file_of("src.iso", mac_disc),
     .out = converted("src.iso", 300),
     .check = kept("dst.iso", converted_disc)},
    refused_format("PlainImageAsSource", converted_disc, messages::source_is_standard),
    refused_format("HalfConvertedImageAsSource", half_converted_disc, messages::source_is_standard),
    refused_format("RawCdImageAsSource", raw_disc, messages::source_is_raw),
    refused_format("RawMode2CdImageAsSource", raw_mode2_disc, messages::source_is_raw),
    {.name = "SwappedArgumentsKeepTheOriginal",
     .setup =
         all_of({file_of("game-2048.iso", converted_disc), file_of("game-2056.iso", mac_disc)}),
     .args = {"game-2048.iso", "game-2056.iso"},
     .out = processing("game-2048.iso") + messages::source_is_standard,
     .status = 1,
     .check = all_of({kept("game-2048.iso", converted_disc), kept("game-2056.iso", mac_disc)})},
    refused_format("Mode2ImageOf2336ByteSectorsAsSource", mode2_disc, messages::source_is_mode2),
    {.name = "WildcardKeepsTheSecondOriginal",
     .setup = all_of({file_of("a-2056.iso", mac_disc), file_of("b-2056.iso", other_mac_disc),
                      file_of("c-2056.iso", mac_disc)}),
     .args = {"a-2056.iso", "b-2056.iso", "c-2056.iso"},
     .out = processing("a-2056.iso") + messages::destination_is_original,
     .status = 1,
     .check = all_of({kept("a-2056.iso", mac_disc), kept("b-2056.iso", other_mac_disc)})},
    {.name = "WildcardKeepsACdiOriginal",
     .setup = all_of({file_of("a-2056.iso", mac_disc), file_of("b-2056.iso", cdi_disc)}),
     .args = {"a-2056.iso", "b-2056.iso"},
     .out = processing("a-2056.iso") + messages::destination_is_original,
     .status = 1,
     .check = all_of({kept("a-2056.iso", mac_disc), kept("b-2056.iso", cdi_disc)})},
    // `Sorvane *.iso` over a pile of a Mac original and another plain image.
    {.name = "WildcardOverAMixedPileKeepsTheOtherDisc",
     .setup = all_of({file_of("mac-game.iso", mac_disc), file_of("other-linux.iso", plain_disc)}),
     .args = {"mac-game.iso", "other-linux.iso"},
     .out = processing("mac-game.iso") + messages::destination_is_another_disc,
     .status = 1,
     .check = all_of({kept("mac-game.iso", mac_disc), kept("other-linux.iso", plain_disc)})},
    {.name = "AnHfsVolumeIsKept",
     .setup = all_of({file_of("src.iso", mac_disc), file_of("dst.iso", hfs_volume)}),
     .out = processing("src.iso") + messages::destination_is_another_disc,
     .status = 1,
     .check = kept("dst.iso", hfs_volume)},
    {.name = "ItsOwnConversionCutShortOverAnotherDiscIsReplaced",
     .setup = all_of({file_of("src.iso", mac_disc),
                      file_of("dst.iso", written_over_in_place(converted_disc, 50, plain_disc))}),
     .out = converted("src.iso", 300),
     .check = kept("dst.iso", converted_disc)},
    // An original its user may write and not read cannot be told: kept.
    {.name = "OriginalThatCannotBeReadIsKept",
     .setup = all_of(
         {image_of(3), file_of("dst.iso", mac_disc),
          [](Folder&
                 folder) { fs::permissions(folder.path() / "dst.iso", fs::perms::owner_write); }}),
     .out = processing("src.iso") + messages::cannot_create_destination,
     .status = 1,
     .check = kept("dst.iso", mac_disc),
     .conditions = {.without_permission_override = true},
     .posix_only = "the runner drops root's capabilities on Linux",
     .needs = needs_root_on_linux},
    {.name = "OutputAppendedToAnOriginal",
     .setup = all_of({image_of(3), file_of("orig.iso", mac_disc)}),
     .err = messages::output_is_original,
     .status = 1,
     .check = all_of({kept("orig.iso", mac_disc), absent("dst.iso")}),
     .conditions = {.output_appended_to = "orig.iso"},
     .posix_only = "the runner appends standard output on POSIX"},
    {.name = "OldConversionIsReplaced",
     .setup = all_of({file_of("src.iso", mac_disc),
                      file_of("dst.iso",
                              [] {
                                // The same disc, with old sectors past its end.
                                Bytes old = expected_sectors(mac_disc);
                                const Bytes past = expected_sectors(make_image(400));
                                old.insert(old.end(), past.begin() + std::ptrdiff_t{300} * 2048,
                                           past.end());
                                return old;
                              }())}),
     .out = converted("src.iso", 300),
     .check = kept("dst.iso", converted_disc)},

    // Sources that cannot be opened, and destinations that cannot be made.
    {.name = "MissingSourceLeavesDestinationAlone",
     .setup = file_of("dst.iso", old_bytes),
     .args = {"missing.iso", "dst.iso"},
     .out = processing("missing.iso") + messages::cannot_open_source,
     .status = 1,
     .check = [](Folder& folder) { expect_file(folder.path() / "dst.iso", old_bytes); }},
    refused_source("MissingSourceCreatesNothing", {}, "missing.iso"),
    refused_source("FolderAsSource", folder_named("folder"), "folder"),
    refused_source("PipeAsSource", fifo("pipe"), "pipe", "FIFOs in the file system are POSIX"),
    refused_source("CharacterDeviceAsSource", {}, "/dev/zero", no_dev),
    refused_destination("DestinationInMissingFolder", {}, "no/such/dst.iso"),
    refused_destination("DestinationIsAFolder", folder_named("dst.iso"), "dst.iso"),

    // The source under another name is refused before anything is emptied.
    refused_as_same_file("SameFileSamePath", image_of(3), {"src.iso", "src.iso"}),
    refused_as_same_file("SameFileOtherSpelling", image_of(3), {"src.iso", "./src.iso"}),
    refused_as_same_file("SameFileHardLink", all_of({image_of(3), hard_link("src.iso", "dst.iso")}),
                         {"src.iso", "dst.iso"}),
    posix_only(refused_as_same_file("SameFileSymbolicLink",
                                    all_of({image_of(3), symbolic_link("src.iso", "dst.iso")}),
                                    {"src.iso", "dst.iso"}),
               "symbolic links need a privilege on Windows"),
    flipped_after_opening("OriginalOpenedThenNameSwitchedToAnOldConversion", "original.iso",
                          "old.iso", processing("src.iso") + messages::destination_is_original, 1,
                          expected_sectors(flipped_source, 17)),
    flipped_after_opening("OldConversionOpenedThenNameSwitchedToTheOriginal", "old.iso",
                          "original.iso", converted("src.iso", 20), 0,
                          expected_sectors(flipped_source)),
    into_standard_output("DestinationIsStandardOutputsPipe", {}),
    into_standard_output("DestinationIsStandardOutputsFile", {.output_to_file = true}),
    // A name whose identity the system hides shows the source's bytes.
    hidden(refused_as_same_file("HiddenAliasOfTheSourceIsTiedByItsBytes",
                                all_of({image_of(300), hard_link("src.iso", "dst.iso")}),
                                {"src.iso", "dst.iso"}, 300)),
    // Nor does it show them where the source starts with zeros: converted
    // in place, every sector intact, never emptied, and no success, as the
    // source changed while it was read.
    {.name = "HiddenAliasOfASourceOfZerosKeepsEverySector",
     .setup = all_of({file_of("src.iso", zeros_then_records), written_an_hour_ago("src.iso"),
                      hard_link("src.iso", "dst.iso")}),
     .out = failed("src.iso", 300, 299, cannot_read),
     .status = 1,
     .check = kept("dst.iso", written_over_in_place(expected_sectors(zeros_then_records), 300,
                                                    zeros_then_records)),
     .conditions = fault("SORVANE_FAULT_HIDE_IDENTITY=dst.iso"),
     .posix_only = no_preloading},
    // Text meant for standard output would land in the source.
    {.name = "OutputAppendedToTheSource",
     .setup = image_of(3),
     .err = messages::source_is_output,
     .status = 1,
     .check = source_unchanged(3),
     .conditions = {.output_appended_to = "src.iso"},
     .posix_only = "the runner appends standard output on POSIX"},
    {.name = "DestinationIsTheControllingTerminal",
     .setup = image_of(3),
     .args = {"src.iso", "/dev/tty"},
     .out = processing("src.iso") + messages::destination_is_terminal,
     .status = 1,
     .check = source_unchanged(3),
     .conditions = {.controlling_terminal = true},
     .posix_only = no_dev,
     .needs =
         [] {
           return fs::exists("/dev/ptmx") && fs::is_directory("/dev/pts")
                      ? std::string()
                      : std::string("needs pseudo-terminals (/dev/ptmx and /dev/pts)");
         }},

    // Only the null device takes the image: another device would lose it.
    posix_only(refused_destination("DestinationIsDevFull", {}, "/dev/full"), no_dev),
    posix_only(refused_destination("DestinationIsDevZero", {}, "/dev/zero"), no_dev),

    // Write failures keep exactly the sectors before the failing record.
    failing_run("WriteFailsAtFirstRecord", 0, 0, cannot_write, {.file_size_limit = 0},
                no_file_size_limit),
    failing_run("WriteFailsMidBlock", 200, 200, cannot_write, {.file_size_limit = 200 * 2048},
                no_file_size_limit),
    failing_run("WriteFailsAtFirstRecordOfABlock", 128, 128, cannot_write,
                {.file_size_limit = 128 * 2048}, no_file_size_limit),
    failing_run("WriteFailsAtLastRecord", 299, 299, cannot_write, {.file_size_limit = 299 * 2048},
                no_file_size_limit),
    failing_run("WriteFailsAtClose", 299, 300, cannot_write, fault("SORVANE_FAULT_CLOSE=1"),
                no_preloading),
    // The disk refuses what it had accepted: only the wait for it tells.
    failing_run("FlushToTheDiskFails", 299, 300, cannot_write, fault("SORVANE_FAULT_FDATASYNC=1"),
                no_preloading),
    // Whatever error the disk gives, even one that could pass for "not
    // supported here", is a failed write.
    flush_fails("FlushFailsWithEINVAL", "EINVAL"),
    flush_fails("FlushFailsWithEOPNOTSUPP", "EOPNOTSUPP"),
    // The first window, sent to the disk once the record that fills it is written.
    writeback_fails("WritebackFailsDuringTheRun", "EIO"),
    writeback_fails("WritebackFailsWithEINVAL", "EINVAL"),
    writeback_fails("WritebackFailsWithEOPNOTSUPP", "EOPNOTSUPP"),

    // Read failures keep exactly the sectors of the records read in full.
    failing_run("ReadFailsAtFirstRecord", 0, 0, cannot_read, read_error_at(0), no_preloading),
    failing_run("ReadFailsInsideARecordMidBlock", 200, 200, cannot_read, read_error_at(200, 100),
                no_preloading),
    failing_run("ReadFailsAtFirstRecordOfABlock", 128, 128, cannot_read, read_error_at(128),
                no_preloading),
    failing_run("ReadFailsAtLastRecord", 299, 299, cannot_read, read_error_at(299, 2055),
                no_preloading),
    failing_run("SourceShrinksWhileConverted", 150, 150, cannot_read,
                fault("SORVANE_FAULT_SHRINK_TO=308407"), no_preloading),  // 150 * 2056 + 7
    // Rewritten in place while it is read, its time set back: its inode's
    // time tells, and the run is no success.
    {.name = "SourceRewrittenInPlaceAtTheSameTime",
     .setup = image_of(300),
     .out = failed("src.iso", 300, 299, cannot_read),
     .status = 1,
     .check = destination_holds_sectors_of_the_source(300),
     .conditions = fault("SORVANE_FAULT_REWRITE_IN_PLACE=1"),
     .posix_only = no_preloading},
    // A time past 2262 is still a time.
    {.name = "SourceTimeFarInTheFuture",
     .setup = all_of({image_of(3),
                      []([[maybe_unused]] Folder& folder) {
#ifndef _WIN32
                        // Where time_t has 64 bits: a 32-bit one cannot say it.
                        const auto later = static_cast<time_t>(9'300'000'000LL);
                        const struct timespec times[] = {{.tv_sec = later, .tv_nsec = 0},
                                                         {.tv_sec = later, .tv_nsec = 0}};
                        if (sizeof(time_t) >= 8) {
                          ASSERT_EQ(
                              utimensat(AT_FDCWD, (folder.path() / "src.iso").c_str(), times, 0), 0);
                        }
#endif
                      }}),
     .out = converted("src.iso", 3),
     .check = destination_holds(3),
     .posix_only = "the time is set with utimensat"},
    // A copy still being made: every record measured converts, and is no success.
    failing_run("SourceGrowsWhileConverted", 299, 300, cannot_read,
                fault("SORVANE_FAULT_GROW_BY=4112"), no_preloading),

    // How a shell or a script starts it.  The progress text of 110,000 records
    // passes a pipe's stdio buffer, so a shell's SIGPIPE would end the run at
    // its first flush; that of 200,000 passes the buffer of a file, and a
    // destination opened as descriptor 1 would take it.
    {.name = "ReaderOfTheOutputHasGone",
     .setup = sparse_image_of(110'000, 300),
     .check = sparse_destination_holds(110'000, 300),
     .conditions = {.output_reader_gone = true},
     .posix_only = "a pipe without a reader raises no signal on Windows"},
    {.name = "StartedWithInputAndOutputClosed",
     .setup = sparse_image_of(200'000, 300),
     .check = sparse_destination_holds(200'000, 300),
     .conditions = {.closed_descriptors = {0, 1}},
     .posix_only = "descriptors 0 and 1 are POSIX"},
    // Blocked on a pipe no one reads, then killed: the log shows where.
    {.name = "KilledRunLeavesItsLog",
     .setup = all_of({image_of(300), fifo("dst.iso", true)}),
     .out = killed_at_first_update,
     .status = 128 + 9,
     .conditions = {.output_to_file = true, .kill_once_printed = killed_at_first_update},
     .posix_only = "SIGKILL and FIFOs are POSIX"},

    // Paths are used and printed as given.
    converts_paths("PathWithPercentSigns", "100%s %d%%.iso", "dst.iso"),
    converts_paths("PathsWithSpacesAndQuotes", "my \"best\" 'disc'.iso", "the copy's name.iso",
                   "Windows file names cannot hold a double quote"),
    converts_paths("PathsWithSpacesAndSingleQuotes", "my 'best' disc.iso", "the copy's name.iso"),
    converts_paths("PathWithAByteThatIsNotUtf8", "disque \xff.iso", "\xe6\x97\xa5\xe6\x9c\xac.iso",
                   "Windows file names are UTF-16 text, which a stray byte cannot spell"),
    converts_paths("PathsWithNonAsciiCharacters", "disque \xc3\xa9t\xc3\xa9.iso",
                   "\xe6\x97\xa5\xe6\x9c\xac.iso"),
    converts_paths("PathsWithLeadingDash", "-src.iso", "--dst.iso"),
    // Control characters of a name are shown escaped, so that a name cannot
    // draw a finished run over a failed one, on a console as in a file.
    {.name = "NameWithTerminalControlsIsShownEscaped",
     .setup = image_of(3, 0, spoofing_name),
     .args = {spoofing_name, "no/such/dst.iso"},
     .out = processing(spoofing_name_shown) + messages::cannot_create_destination,
     .status = 1,
     .check = source_unchanged(3, spoofing_name),
     .posix_only = "Windows file names cannot hold bytes 1 to 31"},
    {.name = "NameWithC1ControlsIsShownEscaped",
     .setup = image_of(3, 0,
                       "csi\xc2\x9b"
                       "2J osc\xc2\x9d"
                       "0;title.iso"),
     .args = {"csi\xc2\x9b"
              "2J osc\xc2\x9d"
              "0;title.iso",
              "dst.iso"},
     .out = converted(R"(csi\302\2332J osc\302\2350;title.iso)", 3),
     .check = destination_holds(3)},
};

TEST_P(Program, PrintsExitsAndLeavesFilesExactly) {
  const Case& c = GetParam();
#ifdef _WIN32
  if (c.posix_only != nullptr) GTEST_SKIP() << c.posix_only;
#else
  if (!c.conditions.faults.empty() && std::string(SORVANE_FAULT_SHIM).empty()) {
    GTEST_SKIP() << "the fault shim is preloaded with LD_PRELOAD, as Linux does";
  }
#endif
  if (c.native_only != nullptr && (SORVANE_EMULATED || SORVANE_UNDER_SANITIZER))
    GTEST_SKIP() << c.native_only;
  if (c.needs) {
    const std::string missing = c.needs();
    if (!missing.empty() && every_case_required()) FAIL() << missing;
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
  Folder folder;
  ASSERT_FALSE(folder.path().empty());
  if (c.setup) c.setup(folder);
  if (testing::Test::HasFatalFailure()) return;
  const Outcome outcome = run_program(folder.path(), c.args, c.conditions);
  if (c.out_end.empty()) {
    EXPECT_TRUE(same_output(outcome.out, as_printed(c.out)));
  } else {
    EXPECT_TRUE(outcome.out.starts_with(as_printed(c.out)) &&
                outcome.out.ends_with(as_printed(c.out_end)))
        << "the output, of " << outcome.out.size() << " bytes, ends: \"" << ending(outcome.out)
        << "\"";
  }
  EXPECT_EQ(outcome.err, c.err);
  EXPECT_EQ(outcome.status, c.status);
  if (c.check) c.check(folder);
}

INSTANTIATE_TEST_SUITE_P(Cases, Program, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// A small stack, in which cp works, holds a whole run.
TEST(SmallStack, HoldsARun) {
  if (SORVANE_UNDER_SANITIZER || SORVANE_EMULATED) {
    GTEST_SKIP() << "a sanitizer's or an emulator's own frames would be measured";
  }
  Folder folder;
  ASSERT_FALSE(folder.path().empty());
  image_of(300)(folder);
  const Outcome outcome =
      run_program(folder.path(), {"src.iso", "dst.iso"}, {.stack_limit = 24 << 10});
  EXPECT_TRUE(same_output(outcome.out, converted("src.iso", 300)));
  EXPECT_EQ(outcome.status, 0);
  destination_holds(300)(folder);
}

// Under a tight `ulimit -v` the loader may be unable to start the program;
// once started, it ends with its own status at every limit, never by abort().
TEST(TightMemory, EveryRunThatStartsEndsWithAStatus) {
  if (SORVANE_UNDER_SANITIZER || SORVANE_EMULATED) {
    GTEST_SKIP() << "a sanitizer's or an emulator's own mappings would be measured";
  }
  Folder folder;
  ASSERT_FALSE(folder.path().empty());
  image_of(300)(folder);
  const auto run_within = [&](std::int64_t kib) {
    return run_program(folder.path(), {"src.iso", "dst.iso"}, {.address_space_limit = kib << 10});
  };
  constexpr int loader_failed = 127;
  // The smallest limit at which the loader gets the program going.
  std::int64_t low = 256;
  std::int64_t high = 1 << 20;
  ASSERT_EQ(run_within(high).status, 0);
  while (high - low > 4) {
    const std::int64_t middle = (low + high) / 2;
    (run_within(middle).status == loader_failed ? low : high) = middle;
  }
  for (std::int64_t kib = high; kib < high + 512; kib += 4) {
    const Outcome outcome = run_within(kib);
    ASSERT_TRUE(outcome.status == 0 || outcome.status == 1)
        << "status " << outcome.status << " within " << kib << " KiB: " << outcome.err;
  }
}
#endif

}  // namespace
}  // namespace sorvane::test
