// Runs the built program in a temporary folder and compares its standard
// output, standard error, exit status and the files it leaves, byte for byte.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image.hpp"
#include "program.hpp"

namespace sorvane::test {
namespace {

const std::string usage =
    banner +
    "This utility will convert a Mac-ISO/2056 image into standard ISO/2048 format.\n\n"
    "Usage: Sorvane source.iso dest.iso\n";

struct Case {
  const char* name;
  std::function<void(const fs::path&)> setup;
  std::vector<std::string> args;
  std::string expected_out;
  int expected_status;
  // Checks what the run left in the folder.
  std::function<void(const fs::path&)> check;
  Conditions conditions = {};
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::function<void(const fs::path&)> image_of(std::int64_t records, std::int64_t extra = 0,
                                              const char* name = "src.iso") {
  return [=](const fs::path& dir) { write_bytes(dir / name, make_image(records, extra)); };
}

std::function<void(const fs::path&)> all_of(
    const std::vector<std::function<void(const fs::path&)>>& steps) {
  return [=](const fs::path& dir) {
    for (const auto& step : steps)
      step(dir);
  };
}

void expect_file(const fs::path& path, const Bytes& bytes) {
  ASSERT_TRUE(fs::exists(fs::symlink_status(path))) << path;
  EXPECT_TRUE(read_bytes(path) == bytes) << path << " differs";
}

// The destination holds the first `sectors` sectors of a `records`-record image.
std::function<void(const fs::path&)> destination_holds(std::int64_t records, std::int64_t sectors,
                                                       std::int64_t extra = 0,
                                                       const char* name = "dst.iso") {
  return [=](const fs::path& dir) {
    expect_file(dir / name, expected_sectors(make_image(records, extra), sectors));
  };
}

std::function<void(const fs::path&)> source_unchanged(std::int64_t records,
                                                      const char* name = "src.iso") {
  return [=](const fs::path& dir) { expect_file(dir / name, make_image(records)); };
}

std::function<void(const fs::path&)> absent(const char* name) {
  return [=](const fs::path& dir) { EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))); };
}

const Bytes old_bytes = make_image(0, 5000);

const Case cases[] = {
    {"NoArguments", {}, {}, usage, 1, absent("dst.iso")},
    {"OneArgument", image_of(1), {"src.iso"}, usage, 1, absent("dst.iso")},
    {"MissingSourceLeavesDestinationAlone",
     [](const fs::path& dir) { write_bytes(dir / "dst.iso", old_bytes); },
     {"missing.iso", "dst.iso"},
     processing("missing.iso") + "Can't open image!",
     1,
     [](const fs::path& dir) { expect_file(dir / "dst.iso", old_bytes); }},
    {"MissingSourceCreatesNothing",
     {},
     {"missing.iso", "dst.iso"},
     processing("missing.iso") + "Can't open image!",
     1,
     absent("dst.iso")},
    {"DestinationInMissingFolder",
     image_of(3),
     {"src.iso", "no/such/dst.iso"},
     processing("src.iso") + "Cannot create destination file!",
     1,
     source_unchanged(3)},
    {"DestinationIsAFolder",
     all_of({image_of(3), [](const fs::path& dir) { fs::create_directory(dir / "dst.iso"); }}),
     {"src.iso", "dst.iso"},
     processing("src.iso") + "Cannot create destination file!",
     1,
     source_unchanged(3)},
    {"EmptySource",
     image_of(0),
     {"src.iso", "dst.iso"},
     converted("src.iso", 0),
     0,
     destination_holds(0, 0)},
    {"SourceShorterThanARecord",
     image_of(0, 2055),
     {"src.iso", "dst.iso"},
     converted("src.iso", 0, true),
     0,
     destination_holds(0, 0, 2055)},
    {"OneRecord",
     image_of(1),
     {"src.iso", "dst.iso"},
     converted("src.iso", 1),
     0,
     destination_holds(1, 1)},
    {"128Records",
     image_of(128),
     {"src.iso", "dst.iso"},
     converted("src.iso", 128),
     0,
     destination_holds(128, 128)},
    {"129Records",
     image_of(129),
     {"src.iso", "dst.iso"},
     converted("src.iso", 129),
     0,
     destination_holds(129, 129)},
    {"300Records",
     image_of(300),
     {"src.iso", "dst.iso"},
     converted("src.iso", 300),
     0,
     destination_holds(300, 300)},
    {"ThreeRecordsAndATail",
     image_of(3, 100),
     {"src.iso", "dst.iso"},
     converted("src.iso", 3, true),
     0,
     destination_holds(3, 3, 100)},
    {"ExtraArgumentsAreIgnored",
     image_of(3),
     {"src.iso", "dst.iso", "more", "-x"},
     converted("src.iso", 3),
     0,
     destination_holds(3, 3)},
    {"LongerDestinationIsEmptiedFirst",
     all_of(
         {image_of(2), [](const fs::path& dir) { write_bytes(dir / "dst.iso", make_image(9)); }}),
     {"src.iso", "dst.iso"},
     converted("src.iso", 2),
     0,
     destination_holds(2, 2)},
    {"DestinationIsDevNull",
     image_of(129),
     {"src.iso", "/dev/null"},
     converted("src.iso", 129),
     0,
     source_unchanged(129)},
    {"SameFileSamePath",
     image_of(3),
     {"src.iso", "src.iso"},
     processing("src.iso") + "Source and destination are the same file!",
     1,
     source_unchanged(3)},
    {"SameFileOtherSpelling",
     image_of(3),
     {"src.iso", "./src.iso"},
     processing("src.iso") + "Source and destination are the same file!",
     1,
     source_unchanged(3)},
    {"SameFileHardLink",
     all_of({image_of(3),
             [](const fs::path& dir) { fs::create_hard_link(dir / "src.iso", dir / "dst.iso"); }}),
     {"src.iso", "dst.iso"},
     processing("src.iso") + "Source and destination are the same file!",
     1,
     source_unchanged(3)},
    {"SameFileSymbolicLink",
     all_of({image_of(3),
             [](const fs::path& dir) { fs::create_symlink("src.iso", dir / "dst.iso"); }}),
     {"src.iso", "dst.iso"},
     processing("src.iso") + "Source and destination are the same file!",
     1,
     source_unchanged(3)},
    {"DiskFull",
     image_of(300),
     {"src.iso", "/dev/full"},
     failed("src.iso", 300, 0, cannot_write),
     1,
     source_unchanged(300)},
    // Write failures keep exactly the sectors before the failing record.
    {"WriteFailsAtFirstRecord",
     image_of(300),
     {"src.iso", "dst.iso"},
     failed("src.iso", 300, 0, cannot_write),
     1,
     destination_holds(300, 0),
     {.file_size_limit = 0}},
    {"WriteFailsMidBlock",
     image_of(300),
     {"src.iso", "dst.iso"},
     failed("src.iso", 300, 200, cannot_write),
     1,
     destination_holds(300, 200),
     {.file_size_limit = 200 * 2048}},
    {"WriteFailsAtFirstRecordOfABlock",
     image_of(300),
     {"src.iso", "dst.iso"},
     failed("src.iso", 300, 128, cannot_write),
     1,
     destination_holds(300, 128),
     {.file_size_limit = 128 * 2048}},
    {"WriteFailsAtLastRecord",
     image_of(300),
     {"src.iso", "dst.iso"},
     failed("src.iso", 300, 299, cannot_write),
     1,
     destination_holds(300, 299),
     {.file_size_limit = 299 * 2048}},
    {"WriteFailsAtClose",
     image_of(300),
     {"src.iso", "dst.iso"},
     failed("src.iso", 300, 299, cannot_write),
     1,
     destination_holds(300, 300),
     {.faults = {"SORVANE_FAULT_CLOSE=1"}}},
    // Read failures keep exactly the sectors of the records read in full.
    {"ReadFailsAtFirstRecord",
     image_of(300),
     {"src.iso", "dst.iso"},
     failed("src.iso", 300, 0, cannot_read),
     1,
     destination_holds(300, 0),
     {.faults = {"SORVANE_FAULT_READ_EIO_AT=0"}}},
    {"ReadFailsInsideARecordMidBlock",
     image_of(300),
     {"src.iso", "dst.iso"},
     failed("src.iso", 300, 200, cannot_read),
     1,
     destination_holds(300, 200),
     {.faults = {"SORVANE_FAULT_READ_EIO_AT=" + std::to_string(200 * 2056 + 100)}}},
    {"ReadFailsAtFirstRecordOfABlock",
     image_of(300),
     {"src.iso", "dst.iso"},
     failed("src.iso", 300, 128, cannot_read),
     1,
     destination_holds(300, 128),
     {.faults = {"SORVANE_FAULT_READ_EIO_AT=" + std::to_string(128 * 2056)}}},
    {"ReadFailsAtLastRecord",
     image_of(300),
     {"src.iso", "dst.iso"},
     failed("src.iso", 300, 299, cannot_read),
     1,
     destination_holds(300, 299),
     {.faults = {"SORVANE_FAULT_READ_EIO_AT=" + std::to_string(299 * 2056 + 2055)}}},
    {"SourceShrinksWhileConverted",
     image_of(300),
     {"src.iso", "dst.iso"},
     failed("src.iso", 300, 150, cannot_read),
     1,
     destination_holds(300, 150),
     {.faults = {"SORVANE_FAULT_SHRINK_TO=" + std::to_string(150 * 2056 + 7)}}},
    {"PipeAsSource",
     [](const fs::path& dir) { mkfifo((dir / "pipe").c_str(), 0644); },
     {"pipe", "dst.iso"},
     processing("pipe") + "Can't open image!",
     1,
     absent("dst.iso")},
    {"FolderAsSource",
     [](const fs::path& dir) { fs::create_directory(dir / "folder"); },
     {"folder", "dst.iso"},
     processing("folder") + "Can't open image!",
     1,
     absent("dst.iso")},
    {"CharacterDeviceAsSource",
     {},
     {"/dev/zero", "dst.iso"},
     processing("/dev/zero") + "Can't open image!",
     1,
     absent("dst.iso")},
    // Paths are used and printed as given.
    {"PathWithPercentSigns",
     image_of(2, 0, "100%s %d%%.iso"),
     {"100%s %d%%.iso", "dst.iso"},
     converted("100%s %d%%.iso", 2),
     0,
     destination_holds(2, 2)},
    {"PathsWithSpacesAndQuotes",
     image_of(2, 0, "my \"best\" 'disc'.iso"),
     {"my \"best\" 'disc'.iso", "the copy's name.iso"},
     converted("my \"best\" 'disc'.iso", 2),
     0,
     destination_holds(2, 2, 0, "the copy's name.iso")},
    {"PathsWithNonAsciiBytes",
     image_of(2, 0, "disque \xc3\xa9t\xc3\xa9 \xff.iso"),
     {"disque \xc3\xa9t\xc3\xa9 \xff.iso", "\xe6\x97\xa5\xe6\x9c\xac.iso"},
     converted("disque \xc3\xa9t\xc3\xa9 \xff.iso", 2),
     0,
     destination_holds(2, 2, 0, "\xe6\x97\xa5\xe6\x9c\xac.iso")},
    {"PathsWithLeadingDash",
     image_of(2, 0, "-src.iso"),
     {"-src.iso", "--dst.iso"},
     converted("-src.iso", 2),
     0,
     destination_holds(2, 2, 0, "--dst.iso")},
};

class Program : public testing::TestWithParam<Case> {};

TEST_P(Program, PrintsExitsAndLeavesFilesExactly) {
  const Case& c = GetParam();
  Folder folder;
  if (c.setup) c.setup(folder.path());
  const Outcome outcome = run_program(folder.path(), c.args, c.conditions);
  EXPECT_EQ(outcome.out, c.expected_out);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, c.expected_status);
  if (c.check) c.check(folder.path());
}

INSTANTIATE_TEST_SUITE_P(Cases, Program, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvane::test
