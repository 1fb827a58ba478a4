// SPDX-License-Identifier: MIT
// What only Windows has: its devices, named pipes and long paths, run as a
// user runs them; and what Windows reads of the program itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cases.hpp"

namespace sorvane::test {
namespace {

const wchar_t* const pipe_name = L"\\\\.\\pipe\\sorvane-test-source";

// Six folders deep, 306 characters before the file name: past MAX_PATH.
const std::string deep_folder = [] {
  std::string folder;
  for (int level = 0; level < 6; ++level)
    folder += std::string(50, static_cast<char>('a' + level)) + "\\";
  return folder;
}();

const Case windows_cases[] = {
    {.name = "DestinationIsNul",
     .setup = image_of(129),
     .args = {"src.iso", "NUL"},
     .out = converted("src.iso", 129),
     .check = source_unchanged(129)},
    {.name = "DestinationIsNulByItsDevicePath",
     .setup = image_of(3),
     .args = {"src.iso", R"(\\.\nul)"},
     .out = converted("src.iso", 3),
     .check = source_unchanged(3)},
    // Devices that would take the image elsewhere, and file names that
    // Windows maps to NUL, which would take it nowhere.
    refused_destination("DestinationIsAux", {}, "AUX"),
    refused_destination("DestinationIsCom1", {}, "COM1"),
    refused_destination("DestinationIsLpt1", {}, "LPT1"),
    refused_destination("DestinationIsNulWithAnExtension", {}, "nul.iso"),
    refused_destination("DestinationIsNulUpperCaseWithAnExtension", {}, "NUL.txt"),
    refused_destination(
        "DestinationIsNulInAFolder",
        [](Folder& folder) { fs::create_directory(folder.path() / "dir"); }, R"(dir\nul)"),
    refused_source("NulAsSource", {}, "NUL"),
    // A name with a UTF-16 unit that pairs with none cannot be carried
    // whole: it is refused, not opened as the U+FFFD name of another file.
    refused_source("SourceNameWithAnUnpairedSurrogate", image_of(3, 0, "src\xEF\xBF\xBD.iso"),
                   "src\xED\xA0\x80.iso"),
    {.name = "DestinationNameWithAnUnpairedSurrogate",
     .setup = image_of(3),
     .args = {"src.iso", "dst\xED\xA0\x80.iso"},
     .out = processing("src.iso") + messages::cannot_create_destination,
     .status = 1,
     .check = absent("dst\xEF\xBF\xBD.iso")},
    refused_source(
        "NamedPipeAsSource",
        [](Folder&) {
          // Left open for the program to find; it ends with the test process.
          CreateNamedPipeW(pipe_name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0,
                           nullptr);
        },
        R"(\\.\pipe\sorvane-test-source)"),
    {.name = "PathsPastMaxPath",
     .setup =
         [](Folder& folder) {
           fs::create_directories(long_form(folder.path() / deep_folder));
           write_bytes(long_form(folder.path() / deep_folder / "src.iso"), make_image(3));
         },
     .args = {deep_folder + "src.iso", deep_folder + "dst.iso"},
     .out = converted(deep_folder + "src.iso", 3),
     .check =
         [](Folder& folder) {
           expect_file(long_form(folder.path() / deep_folder / "dst.iso"),
                       expected_sectors(make_image(3)));
         }},
    refused_as_same_file("SameFileOtherCaseAndSeparator", image_of(3), {"src.iso", ".\\SRC.ISO"}),
    // The runner sends standard output to .stdout in the folder, open for
    // writing: Windows refuses the destination a second writer.
    refused_destination("DestinationIsStandardOutputsFile", {}, ".stdout"),
};

INSTANTIATE_TEST_SUITE_P(WindowsCases, Program, testing::ValuesIn(windows_cases),
                         [](const auto& info) { return std::string(info.param.name); });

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
  image_of(3)(folder);
  const Outcome outcome =
      run_program(folder.path(), {"src.iso", "dst.iso"}, {.output_to_console = true});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(GetConsoleOutputCP(), 437U);
  destination_holds(3)(folder);
  SetConsoleOutputCP(before);
}

// The console is no destination: the image would be written onto the
// screen.  The program shares the test's console, its output in a file.
TEST(Console, IsRefusedAsDestination) {
  if (GetConsoleOutputCP() == 0) {
    FreeConsole();
    AllocConsole();
  }
  for (const char* console : {"CON", "CONOUT$"}) {
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    image_of(3)(folder);
    const Outcome outcome = run_program(folder.path(), {"src.iso", console});
    EXPECT_EQ(outcome.out, as_printed(processing("src.iso")) + messages::destination_is_terminal)
        << console;
    EXPECT_EQ(outcome.status, 1) << console;
    source_unchanged(3)(folder);
  }
}
}  // namespace
}  // namespace sorvane::test
