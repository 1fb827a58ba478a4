// SPDX-License-Identifier: MIT
// Paths as the Windows file layer hands them to CreateFileW.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform_win32.hpp"

namespace sorvane {
namespace {

struct PathCase {
  const char* name;
  std::wstring given;
  // Compared as an exact string, so prefix, case and slashes all count.
  std::wstring opened;
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.name;
}

// Past MAX_PATH (260) characters.
const std::wstring deep_folder = [] {
  std::wstring folder = L"C:\\discs";
  // The start is 8 characters, then ten parts of 8 and twenty of 9 make 268, past the limit even
  // before a file name.
  for (int i = 0; i < 30; ++i)
    folder += L"\\folder" + std::to_wstring(i);
  return folder;
}();

// Runs in a known folder, so that relative paths have known meanings.
class ExtendedLengthPath : public testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    before_.resize(MAX_PATH * 4);
    // On success the call returns the length without the terminating null, so this trims the
    // buffer to the path itself.
    before_.resize(GetCurrentDirectoryW(static_cast<DWORD>(before_.size()), before_.data()));
    // The relative cases count on this folder: ..\a.iso climbs from it to C:\a.iso.
    ASSERT_NE(SetCurrentDirectoryW(L"C:\\Windows"), 0);
  }
  // The current directory belongs to the whole process, so later tests would inherit the change.
  void TearDown() override { SetCurrentDirectoryW(before_.c_str()); }

 private:
  std::wstring before_;
};

TEST_P(ExtendedLengthPath, IsAbsoluteAndPrefixedUnlessADevice) {
  const PathCase& c = GetParam();
  EXPECT_EQ(extended_length_path(c.given), c.opened);
}

// Must stay below deep_folder, since these objects are initialized in order of definition.
const PathCase path_cases[] = {
    {"Relative", L"a.iso", L"\\\\?\\C:\\Windows\\a.iso"},
    {"DotRelative", L".\\a.iso", L"\\\\?\\C:\\Windows\\a.iso"},
    {"ParentRelative", L"..\\a.iso", L"\\\\?\\C:\\a.iso"},
    {"Drive", L"C:\\discs\\a.iso", L"\\\\?\\C:\\discs\\a.iso"},
    {"ForwardSlashes", L"C:/discs/a.iso", L"\\\\?\\C:\\discs\\a.iso"},
    {"DotsInside", L"C:\\discs\\old\\..\\.\\a.iso", L"\\\\?\\C:\\discs\\a.iso"},
    {"Unc", L"\\\\server\\share\\discs\\a.iso", L"\\\\?\\UNC\\server\\share\\discs\\a.iso"},
    {"AlreadyPrefixed", L"\\\\?\\C:\\discs\\a.iso", L"\\\\?\\C:\\discs\\a.iso"},
    {"DeviceNamespace", L"\\\\.\\pipe\\source", L"\\\\.\\pipe\\source"},
    {"Nul", L"NUL", L"NUL"},
    {"Con", L"CON", L"CON"},
    {"PastMaxPath", deep_folder + L"\\a.iso", L"\\\\?\\" + deep_folder + L"\\a.iso"},
};

// The case name ends the test's name, so each must be unique.
INSTANTIATE_TEST_SUITE_P(Paths, ExtendedLengthPath, testing::ValuesIn(path_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvane
