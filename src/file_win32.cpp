// SPDX-License-Identifier: MIT
// File access on Windows: wide-character paths, handles, and file identity by
// volume serial number and file index.
#include <windows.h>

#include <cerrno>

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
  on_disk_ = true;
  return DestinationOpen::ok;
}

bool DestinationFile::write_all(std::span<const std::byte> bytes) {
  return sorvane::write_all(bytes, [this](const std::byte* data, std::size_t size) -> std::int64_t {
    DWORD moved = 0;
    const BOOL ok = WriteFile(native(file_), data, transfer_size(size), &moved, nullptr);
    return moved_or_error(ok, moved);
  });
}

bool DestinationFile::flush() {
  return !on_disk_ || FlushFileBuffers(native(file_)) != 0;
}

}  // namespace sorvane
