// SPDX-License-Identifier: MIT
// File access on Windows: wide-character paths, handles, and file identity by
// volume serial number and file index.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

// What identity Windows gives an open disk file: its volume's serial number
// and its index on the volume, with its size and time.  Wine gives a handle
// it made from a Unix descriptor (standard output redirected by a Unix
// shell) the file's index but no volume: that name may then show any volume.
bool gather_facts(HANDLE handle, FileFacts& facts) {
  FileName& name = facts.names[0];
  FILE_ID_INFO id{};
  FILE_STANDARD_INFO standard{};
  FILE_BASIC_INFO basic{};
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0) {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, id.FileId.Identifier, sizeof low);
    std::memcpy(&high, id.FileId.Identifier + sizeof low, sizeof high);
    name.device = id.VolumeSerialNumber;
    name.inode = low ^ high;
  } else if (GetFileInformationByHandle(handle, &info) != 0) {  // before Windows 8
    name.device = info.dwVolumeSerialNumber;
    name.inode = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  } else {
    return false;
  }
  if (GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) == 0 ||
      GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0) {
    return false;
  }
  name.kind = FileKind::regular;
  name.size = standard.EndOfFile.QuadPart;
  name.modified_seconds = basic.LastWriteTime.QuadPart;  // in 100 ns
  name.shows.add(name.device);
  name.shows.any = name.device == 0;
  facts.count = 1;
  return true;
}

// Standard output's identity, where it is a disk file.
bool output_facts(FileFacts& facts) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  return output != nullptr && output != INVALID_HANDLE_VALUE &&
         GetFileType(output) == FILE_TYPE_DISK && gather_facts(output, facts);
}

bool read_at(HANDLE handle, std::span<std::byte> buffer, std::int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD moved = 0;
  return ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &moved, &at) != 0 &&
         moved == buffer.size();
}

// Whether the destination holds other bytes than the source at one of the
// sample places: proof that the two are different files.  A read at a given
// place moves a handle's position too: both go back to their starts.
bool shown_to_differ(HANDLE destination, std::int64_t destination_size, HANDLE source,
                     std::int64_t source_size) {
  const std::int64_t common = std::min(source_size, destination_size);
  std::byte source_bytes[sample_size];
  std::byte destination_bytes[sample_size];
  const auto length = static_cast<std::size_t>(std::min(sample_size, common));
  bool differ = false;
  for (std::int64_t index = 0; common > 0 && index < sample_count && !differ; ++index) {
    const std::int64_t offset = sample_offset(index, common);
    if (!read_at(source, std::span(source_bytes, length), offset) ||
        !read_at(destination, std::span(destination_bytes, length), offset)) {
      break;
    }
    differ = std::memcmp(source_bytes, destination_bytes, length) != 0;
  }
  const LARGE_INTEGER start{};
  const bool rewound = SetFilePointerEx(source, start, nullptr, FILE_BEGIN) != 0 &&
                       SetFilePointerEx(destination, start, nullptr, FILE_BEGIN) != 0;
  return differ && rewound;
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
  if (!gather_facts(native(file_), facts_)) return false;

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

bool SourceFile::is_standard_output() const {
  FileFacts output;
  return output_facts(output) && may_be_same_file(output, facts_);
}

DestinationOpen DestinationFile::open(const char* path, const SourceFile& source) {
  const std::wstring wide_path = extended_length_path(widened(path));
  if (wide_path.empty()) return DestinationOpen::cannot_create;
  // Read too, where it may be, so that its bytes can be compared.
  for (const DWORD access : {GENERIC_READ | GENERIC_WRITE, DWORD{GENERIC_WRITE}}) {
    file_ = owning(CreateFileW(wide_path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file_.is_open() || GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  if (!file_.is_open()) return DestinationOpen::cannot_create;
  const DWORD type = GetFileType(native(file_));
  DWORD console_mode = 0;
  if (type == FILE_TYPE_CHAR && GetConsoleMode(native(file_), &console_mode) != 0) {
    return DestinationOpen::terminal;
  }
  if (type != FILE_TYPE_DISK) return DestinationOpen::ok;  // NUL, say

  FileFacts facts;
  if (!gather_facts(native(file_), facts)) return DestinationOpen::cannot_create;
  if (may_be_same_file(source.facts_, facts)) return DestinationOpen::same_file;
  // A parent that opened it with write sharing may have made it standard
  // output too: the image and the text would be mixed in one file.
  FileFacts output;
  if (output_facts(output) && may_be_same_file(output, facts)) {
    return DestinationOpen::standard_output;
  }
  // Open with OPEN_ALWAYS, the file is emptied only once its bytes show that
  // it is another file; otherwise it is cut once every sector is written.
  if (facts.file().size > 0) {
    if (!shown_to_differ(native(file_), facts.file().size, native(source.file_),
                         source.byte_size())) {
      cut_at_end_ = true;
    } else if (SetEndOfFile(native(file_)) == 0) {
      return DestinationOpen::cannot_create;
    }
  }
  on_disk_ = true;
  return DestinationOpen::ok;
}

bool DestinationFile::write_all(std::span<const std::byte> bytes) {
  if (!sorvane::write_all(bytes, [this](const std::byte* data, std::size_t size) -> std::int64_t {
        DWORD moved = 0;
        const BOOL ok = WriteFile(native(file_), data, transfer_size(size), &moved, nullptr);
        return moved_or_error(ok, moved);
      })) {
    return false;
  }
  written_ += static_cast<std::int64_t>(bytes.size());
  return true;
}

// The position stands at the end of what was written.
bool DestinationFile::cut() {
  return !cut_at_end_ || SetEndOfFile(native(file_)) != 0;
}

bool DestinationFile::flush() {
  return !on_disk_ || FlushFileBuffers(native(file_)) != 0;
}

}  // namespace sorvane
