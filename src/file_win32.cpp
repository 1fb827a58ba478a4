// SPDX-License-Identifier: MIT
// File access on Windows: wide-character paths, handles, and file identity by
// volume serial number and file index.
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "file.hpp"
#include "io_loop.hpp"
#include "long_path_win32.hpp"

namespace sorvane {

namespace {

// FileHandle keeps a HANDLE as the integer that POSIX descriptors are too.
HANDLE native(const FileHandle& file) {
  return reinterpret_cast<HANDLE>(file.get());  // NOLINT(performance-no-int-to-ptr)
}

FileHandle owning(HANDLE handle) {
  return FileHandle(reinterpret_cast<std::intptr_t>(handle));
}

std::wstring widened(const char* utf8) {
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide.data(), length);
  wide.pop_back();  // the terminating null
  return wide;
}

std::string narrowed(const wchar_t* wide) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
  utf8.pop_back();
  return utf8;
}

// The most one call moves, as the Win32 counts are 32-bit.
DWORD transfer_size(std::size_t size) {
  constexpr std::size_t largest = std::size_t{1} << 30;
  return static_cast<DWORD>(size < largest ? size : largest);
}

// A Win32 transfer told as the read and write loops expect it: the bytes
// moved, or -1 with errno set.
std::int64_t moved_or_error(BOOL ok, DWORD moved) {
  if (ok == 0) {
    errno = EIO;
    return -1;
  }
  return moved;
}

// The console's output code page as the program found it; 0 until it is changed.
UINT console_code_page = 0;

void restore_console_code_page() {
  if (console_code_page != 0) SetConsoleOutputCP(console_code_page);
}

BOOL WINAPI restore_console_code_page_on_signal(DWORD /* event */) {
  restore_console_code_page();
  return FALSE;  // and let the default handler end the process
}

}  // namespace

std::wstring extended_length_path(const std::wstring& path) {
  if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) return path;
  const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return path;
  full.resize(written);
  // A device, which GetFullPathNameW names \\.\NUL, say.
  if (full.starts_with(L"\\\\.\\")) return path;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

void prepare_process() {
  if (_isatty(_fileno(stdout)) == 0) return;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // The code page belongs to the console, which outlives the process: it is
  // put back on the way out, by a return, an exit, or Ctrl+C and its kin.
  const UINT found = GetConsoleOutputCP();
  if (found == 0 || found == CP_UTF8) return;
  console_code_page = found;
  std::atexit(restore_console_code_page);
  SetConsoleCtrlHandler(restore_console_code_page_on_signal, TRUE);
  SetConsoleOutputCP(CP_UTF8);
}

std::vector<std::string> command_line(int argc, char** argv) {
  // The narrow argv holds the paths in the ANSI code page, which cannot spell
  // every name; the wide command line can.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    args.push_back(narrowed(wide[i]));
  LocalFree(static_cast<HLOCAL>(wide));
  return args;
}

bool FileHandle::close() {
  if (!is_open()) return false;
  const HANDLE handle = native(*this);
  release();
  return CloseHandle(handle) != 0;
}

bool SourceFile::open(const char* path) {
  const std::wstring wide_path = extended_length_path(widened(path));
  if (wide_path.empty()) return false;
  // Others may go on reading and writing it, so that a destination naming
  // the same file can still be opened and recognised.
  file_ = owning(CreateFileW(wide_path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  // A directory does not open without FILE_FLAG_BACKUP_SEMANTICS; pipes and
  // consoles open but are not disk files.
  if (!file_.is_open() || GetFileType(native(file_)) != FILE_TYPE_DISK) return false;

  LARGE_INTEGER size{};
  if (GetFileSizeEx(native(file_), &size) == 0) return false;
  byte_size_ = size.QuadPart;
  return true;
}

std::int64_t SourceFile::read_full(std::span<std::byte> buffer) {
  return sorvane::read_full(buffer, [this](std::byte* data, std::size_t size) -> std::int64_t {
    DWORD moved = 0;
    const BOOL ok = ReadFile(native(file_), data, transfer_size(size), &moved, nullptr);
    return moved_or_error(ok, moved);
  });
}

DestinationOpen DestinationFile::open(const char* path, const SourceFile& source) {
  const std::wstring wide_path = extended_length_path(widened(path));
  if (wide_path.empty()) return DestinationOpen::cannot_create;
  file_ = owning(CreateFileW(wide_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file_.is_open()) return DestinationOpen::cannot_create;
  if (GetFileType(native(file_)) != FILE_TYPE_DISK) return DestinationOpen::ok;  // NUL, say

  BY_HANDLE_FILE_INFORMATION info{};
  BY_HANDLE_FILE_INFORMATION source_info{};
  if (GetFileInformationByHandle(native(file_), &info) == 0 ||
      GetFileInformationByHandle(native(source.file_), &source_info) == 0) {
    return DestinationOpen::cannot_create;
  }
  if (info.dwVolumeSerialNumber == source_info.dwVolumeSerialNumber &&
      info.nFileIndexHigh == source_info.nFileIndexHigh &&
      info.nFileIndexLow == source_info.nFileIndexLow) {
    return DestinationOpen::same_file;
  }
  // Open with OPEN_ALWAYS, the file is emptied only now that it is known to
  // be another file.
  if (SetEndOfFile(native(file_)) == 0) return DestinationOpen::cannot_create;
  return DestinationOpen::ok;
}

bool DestinationFile::write_all(std::span<const std::byte> bytes) {
  return sorvane::write_all(bytes, [this](const std::byte* data, std::size_t size) -> std::int64_t {
    DWORD moved = 0;
    const BOOL ok = WriteFile(native(file_), data, transfer_size(size), &moved, nullptr);
    return moved_or_error(ok, moved);
  });
}

}  // namespace sorvane
