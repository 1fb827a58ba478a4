// SPDX-License-Identifier: MIT
// Runs the built program in a temporary folder and compares its standard
// output, standard error, exit status and the files it leaves, byte for byte.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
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
  // Why the case is skipped on Windows, where it is.
  const char* posix_only = nullptr;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::function<void(const fs::path&)> image_of(std::int64_t records, std::int64_t extra = 0,
                                              const char* name = "src.iso") {
  return
      [=](const fs::path& dir) { write_bytes(dir / utf8_path(name), make_image(records, extra)); };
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
    expect_file(dir / utf8_path(name), expected_sectors(make_image(records, extra), sectors));
  };
}

std::function<void(const fs::path&)> source_unchanged(std::int64_t records,
                                                      const char* name = "src.iso") {
  return [=](const fs::path& dir) { expect_file(dir / utf8_path(name), make_image(records)); };
}

std::function<void(const fs::path&)> absent(const char* name) {
  return [=](const fs::path& dir) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / utf8_path(name))));
  };
}

// A source of `records` records of which only the first `marked` hold data;
// the rest is a hole, so that a long run costs little disk.
std::function<void(const fs::path&)> sparse_image_of(std::int64_t records, std::int64_t marked) {
  return [=](const fs::path& dir) {
    write_bytes(dir / "src.iso", make_image(marked));
    fs::resize_file(dir / "src.iso", static_cast<std::uintmax_t>(records * 2056));
  };
}

std::function<void(const fs::path&)> sparse_destination_holds(std::int64_t records,
                                                              std::int64_t marked) {
  return [=](const fs::path& dir) {
    const fs::path destination = dir / "dst.iso";
    ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(destination)), records * 2048);
    Bytes expected = expected_sectors(make_image(marked));
    expected.resize(static_cast<std::size_t>((marked + 1) * 2048));  // and one sector of the hole
    Bytes head(expected.size());
    std::ifstream in(destination, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    EXPECT_TRUE(head == expected) << "the marked sectors differ";
  };
}

void make_fifo([[maybe_unused]] const fs::path& dir) {
#ifndef _WIN32
  mkfifo((dir / "pipe").c_str(), 0644);
#endif
}

const Bytes old_bytes = make_image(0, 5000);

const char* const no_file_size_limit = "RLIMIT_FSIZE is POSIX";
const char* const no_preloading =
    "the fault shim is preloaded with LD_PRELOAD, which Windows lacks";

// A conversion of a 300-record image that fails after the update before
// `last_record`, leaving the first `kept_sectors` sectors in the destination.
Case failing_run(const char* name, std::int64_t last_record, std::int64_t kept_sectors,
                 const char* message, Conditions conditions, const char* posix_only) {
  return {name,
          image_of(300),
          {"src.iso", "dst.iso"},
          failed("src.iso", 300, last_record, message),
          1,
          destination_holds(300, kept_sectors),
          std::move(conditions),
          posix_only};
}

// Reads of the source fail with EIO from byte `byte` of record `record` on.
Conditions read_error_at(std::int64_t record, std::int64_t byte = 0) {
  return {.faults = {"SORVANE_FAULT_READ_EIO_AT=" + std::to_string(record * 2056 + byte)}};
}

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
     source_unchanged(129),
     {},
     "/dev/null is POSIX; Windows has NUL"},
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
     source_unchanged(3),
     {},
     "symbolic links need a privilege on Windows"},
    {"DiskFull",
     image_of(300),
     {"src.iso", "/dev/full"},
     failed("src.iso", 300, 0, cannot_write),
     1,
     source_unchanged(300),
     {},
     "/dev/full is POSIX"},
    // Write failures keep exactly the sectors before the failing record.
    failing_run("WriteFailsAtFirstRecord", 0, 0, cannot_write, {.file_size_limit = 0},
                no_file_size_limit),
    failing_run("WriteFailsMidBlock", 200, 200, cannot_write, {.file_size_limit = 200 * 2048},
                no_file_size_limit),
    failing_run("WriteFailsAtFirstRecordOfABlock", 128, 128, cannot_write,
                {.file_size_limit = 128 * 2048}, no_file_size_limit),
    failing_run("WriteFailsAtLastRecord", 299, 299, cannot_write, {.file_size_limit = 299 * 2048},
                no_file_size_limit),
    failing_run("WriteFailsAtClose", 299, 300, cannot_write, {.faults = {"SORVANE_FAULT_CLOSE=1"}},
                no_preloading),
    // Read failures keep exactly the sectors of the records read in full.
    failing_run("ReadFailsAtFirstRecord", 0, 0, cannot_read, read_error_at(0), no_preloading),
    failing_run("ReadFailsInsideARecordMidBlock", 200, 200, cannot_read, read_error_at(200, 100),
                no_preloading),
    failing_run("ReadFailsAtFirstRecordOfABlock", 128, 128, cannot_read, read_error_at(128),
                no_preloading),
    failing_run("ReadFailsAtLastRecord", 299, 299, cannot_read, read_error_at(299, 2055),
                no_preloading),
    failing_run("SourceShrinksWhileConverted", 150, 150, cannot_read,
                {.faults = {"SORVANE_FAULT_SHRINK_TO=" + std::to_string(150 * 2056 + 7)}},
                no_preloading),
    // A shell's SIGPIPE would end the run at the first flush of this much text.
    {"ReaderOfTheOutputHasGone",
     sparse_image_of(110'000, 300),
     {"src.iso", "dst.iso"},
     "",
     0,
     sparse_destination_holds(110'000, 300),
     {.output_reader_gone = true},
     "a pipe without a reader raises no signal on Windows"},
    {"PipeAsSource",
     make_fifo,
     {"pipe", "dst.iso"},
     processing("pipe") + "Can't open image!",
     1,
     absent("dst.iso"),
     {},
     "FIFOs in the file system are POSIX; Windows has named pipes"},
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
     absent("dst.iso"),
     {},
     "/dev/zero is POSIX; Windows has NUL"},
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
     destination_holds(2, 2, 0, "the copy's name.iso"),
     {},
     "Windows file names cannot hold a double quote"},
    {"PathWithAByteThatIsNotUtf8",
     image_of(2, 0, "disque \xff.iso"),
     {"disque \xff.iso", "\xe6\x97\xa5\xe6\x9c\xac.iso"},
     converted("disque \xff.iso", 2),
     0,
     destination_holds(2, 2, 0, "\xe6\x97\xa5\xe6\x9c\xac.iso"),
     {},
     "Windows file names are UTF-16 text, which a stray byte cannot spell"},
    {"PathsWithSpacesAndSingleQuotes",
     image_of(2, 0, "my 'best' disc.iso"),
     {"my 'best' disc.iso", "the copy's name.iso"},
     converted("my 'best' disc.iso", 2),
     0,
     destination_holds(2, 2, 0, "the copy's name.iso")},
    {"PathsWithNonAsciiCharacters",
     image_of(2, 0, "disque \xc3\xa9t\xc3\xa9.iso"),
     {"disque \xc3\xa9t\xc3\xa9.iso", "\xe6\x97\xa5\xe6\x9c\xac.iso"},
     converted("disque \xc3\xa9t\xc3\xa9.iso", 2),
     0,
     destination_holds(2, 2, 0, "\xe6\x97\xa5\xe6\x9c\xac.iso")},
    {"PathsWithLeadingDash",
     image_of(2, 0, "-src.iso"),
     {"-src.iso", "--dst.iso"},
     converted("-src.iso", 2),
     0,
     destination_holds(2, 2, 0, "--dst.iso")},
};

#ifdef _WIN32
const wchar_t* const pipe_name = L"\\\\.\\pipe\\sorvane-test-source";

// Six folders deep, 306 characters before the file name: past MAX_PATH.
const std::string deep_folder = [] {
  std::string folder;
  for (int level = 0; level < 6; ++level)
    folder += std::string(50, static_cast<char>('a' + level)) + "\\";
  return folder;
}();

const Case windows_cases[] = {
    {"DestinationIsNul",
     image_of(129),
     {"src.iso", "NUL"},
     converted("src.iso", 129),
     0,
     source_unchanged(129)},
    {"NulAsSource",
     {},
     {"NUL", "dst.iso"},
     processing("NUL") + "Can't open image!",
     1,
     absent("dst.iso")},
    {"NamedPipeAsSource",
     [](const fs::path&) {
       // Left open for the program to find; it ends with the test process.
       CreateNamedPipeW(pipe_name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
     },
     {R"(\\.\pipe\sorvane-test-source)", "dst.iso"},
     processing(R"(\\.\pipe\sorvane-test-source)") + "Can't open image!",
     1,
     absent("dst.iso")},
    {"PathsPastMaxPath",
     [](const fs::path& dir) {
       fs::create_directories(long_form(dir / deep_folder));
       write_bytes(long_form(dir / deep_folder / "src.iso"), make_image(3));
     },
     {deep_folder + "src.iso", deep_folder + "dst.iso"},
     converted(deep_folder + "src.iso", 3),
     0,
     [](const fs::path& dir) {
       expect_file(long_form(dir / deep_folder / "dst.iso"), expected_sectors(make_image(3)));
     }},
    {"SameFileOtherCaseAndSeparator",
     image_of(3),
     {"src.iso", ".\\SRC.ISO"},
     processing("src.iso") + "Source and destination are the same file!",
     1,
     source_unchanged(3)},
};
#endif

class Program : public testing::TestWithParam<Case> {};

TEST_P(Program, PrintsExitsAndLeavesFilesExactly) {
  const Case& c = GetParam();
#ifdef _WIN32
  if (c.posix_only != nullptr) GTEST_SKIP() << c.posix_only;
#endif
  Folder folder;
  ASSERT_FALSE(folder.path().empty());
  if (c.setup) c.setup(folder.path());
  const Outcome outcome = run_program(folder.path(), c.args, c.conditions);
  EXPECT_EQ(outcome.out, as_printed(c.expected_out));
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, c.expected_status);
  if (c.check) c.check(folder.path());
}

#ifdef _WIN32
// What Explorer's Properties shows of the program, from the project's version.
TEST(Resources, VersionInformationIsTheProjectVersion) {
  const fs::path program = utf8_path(SORVANE_PROGRAM);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_NE(size, 0U);
  std::vector<std::byte> info(size);
  ASSERT_NE(GetFileVersionInfoW(program.c_str(), 0, size, info.data()), 0);
  const auto text = [&](const wchar_t* name) -> std::wstring {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) == 0)
      return L"(none)";
    return value;
  };
  const std::string expected = SORVANE_EXPECTED_VERSION;
  const std::wstring version(expected.begin(), expected.end());
  EXPECT_EQ(text(L"ProductVersion"), version);
  EXPECT_EQ(text(L"FileVersion"), version);
  EXPECT_EQ(text(L"ProductName"), L"Sorvane");
  EXPECT_EQ(text(L"OriginalFilename"), L"Sorvane.exe");
  EXPECT_NE(text(L"LegalCopyright").find(L"The Sorvane authors"), std::wstring::npos);
  EXPECT_NE(text(L"FileDescription"), L"(none)");

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_NE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length), 0);
  unsigned major = 0;
  unsigned minor = 0;
  ASSERT_EQ(std::sscanf(SORVANE_EXPECTED_VERSION, "%u.%u", &major, &minor), 2);
  EXPECT_EQ(fixed->dwFileVersionMS, major << 16 | minor);
  EXPECT_EQ(fixed->dwProductVersionMS, major << 16 | minor);
}

// What Windows reads of the program before it starts it.
TEST(Resources, ManifestAsksForLongPathsAndNoElevation) {
  const fs::path program = utf8_path(SORVANE_PROGRAM);
  const HMODULE module = LoadLibraryExW(program.c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
  const std::string manifest(bytes, SizeofResource(module, found));
  FreeLibrary(module);
  EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos);
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  std::size_t systems = 0;
  for (std::size_t at = manifest.find("<supportedOS "); at != std::string::npos;
       at = manifest.find("<supportedOS ", at + 1))
    ++systems;
  EXPECT_EQ(systems, 4U) << "Windows 7, 8, 8.1, and 10 and 11";
}

// The code page belongs to the console, which the program shares with the
// shell that started it: it must be as the program found it once it has ended.
TEST(Console, OutputCodePageIsPutBackAfterTheRun) {
  if (GetConsoleOutputCP() == 0) {
    FreeConsole();
    AllocConsole();
  }
  const UINT before = GetConsoleOutputCP();
  // Wine's console without a window keeps no code page: 0, and no change.
  if (SetConsoleOutputCP(437) == 0) GTEST_SKIP() << "this console keeps no output code page";
  Folder folder;
  ASSERT_FALSE(folder.path().empty());
  image_of(3)(folder.path());
  const Outcome outcome =
      run_program(folder.path(), {"src.iso", "dst.iso"}, {.output_to_console = true});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(GetConsoleOutputCP(), 437U);
  destination_holds(3, 3)(folder.path());
  SetConsoleOutputCP(before);
}
#endif

INSTANTIATE_TEST_SUITE_P(Cases, Program, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });
#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(WindowsCases, Program, testing::ValuesIn(windows_cases),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace sorvane::test
