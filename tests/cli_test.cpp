// SPDX-License-Identifier: MIT
// The program run as a user runs it, on every platform: one row per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "cases.hpp"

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
          .out = processing("src.iso") + "Destination and standard output are the same file!",
          .status = 1,
          .check = source_unchanged(3),
          .conditions = std::move(conditions),
          .posix_only = no_dev};
}

const std::string killed_at_first_update = failed("src.iso", 300, 0, "");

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
    {.name = "LongerDestinationIsEmptiedFirst",
     .setup = all_of({image_of(2), file_of("dst.iso", make_image(9))}),
     .out = converted("src.iso", 2),
     .check = destination_holds(2)},
    {.name = "DestinationIsDevNull",
     .setup = image_of(129),
     .args = {"src.iso", "/dev/null"},
     .out = converted("src.iso", 129),
     .check = source_unchanged(129),
     .posix_only = no_dev},

    // Sources that cannot be opened, and destinations that cannot be made.
    {.name = "MissingSourceLeavesDestinationAlone",
     .setup = file_of("dst.iso", old_bytes),
     .args = {"missing.iso", "dst.iso"},
     .out = processing("missing.iso") + "Can't open image!",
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
    into_standard_output("DestinationIsStandardOutputsPipe", {}),
    into_standard_output("DestinationIsStandardOutputsFile", {.output_to_file = true}),

    // Write failures keep exactly the sectors before the failing record.
    {.name = "DiskFull",
     .setup = image_of(300),
     .args = {"src.iso", "/dev/full"},
     .out = failed("src.iso", 300, 0, cannot_write),
     .status = 1,
     .check = source_unchanged(300),
     .posix_only = no_dev},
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
    // The first 8 MiB window, sent to the disk once the record that fills it is written.
    {.name = "WritebackFailsDuringTheRun",
     .setup = image_of(5000),
     .out = failed("src.iso", 5000, 3968, cannot_write),
     .status = 1,
     .check = destination_holds(5000, 4096),
     .conditions = fault("SORVANE_FAULT_SYNC_RANGE=1"),
     .posix_only = no_preloading},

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
  if (c.needs) {
    const std::string missing = c.needs();
    // CI runs as root where all of it is at hand: a skip there would hide a case.
    const char* required = std::getenv("SORVANE_KERNEL_TESTS");
    if (!missing.empty() && required != nullptr && std::string(required) == "required") {
      FAIL() << missing;
    }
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
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, c.status);
  if (c.check) c.check(folder);
}

INSTANTIATE_TEST_SUITE_P(Cases, Program, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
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
