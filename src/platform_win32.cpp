// SPDX-License-Identifier: MIT
// The platform on Windows: wide-character paths, handles, file identity by
// volume serial number and file index, devices, the console and the wide
// command line.
#include <conio.h>
#include <io.h>
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <tlhelp32.h>
#include <winioctl.h>
#include <winternl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "messages.hpp"
#include "platform.hpp"
#include "platform_win32.hpp"

namespace sorvane {

namespace {

// NativeFile keeps a HANDLE as the integer that POSIX descriptors are too.
HANDLE native(const NativeFile& file) {
  return reinterpret_cast<HANDLE>(file.get());  // NOLINT(performance-no-int-to-ptr)
}

NativeFile owning(HANDLE handle) {
  return NativeFile(reinterpret_cast<std::intptr_t>(handle));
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

// NUL itself, which takes any stream: a name that merely maps to it, such
// as nul.iso or dir\nul, looks like a file's and is treated as another device.
bool names_the_null_device(const char* path) {
  if (path == nullptr) return false;
  std::string_view name(path);
  if (name.size() == 7 && name.starts_with(R"(\\.\)")) name.remove_prefix(4);
  return name.size() == 3 && _strnicmp(name.data(), "NUL", 3) == 0;
}

// The console driver's handles (Windows 8 on, and Wine) say what device
// they are; before them a console handle took a write of nothing, which
// another device refuses.  GetConsoleMode would need read access, which
// CON opened to write lacks.
bool is_console(HANDLE handle) {
  IO_STATUS_BLOCK status{};
  FILE_FS_DEVICE_INFORMATION device{};
  DWORD written = 0;
  return (NtQueryVolumeInformationFile(handle, &status, &device, sizeof device,
                                       FileFsDeviceInformation) == 0 &&
          device.DeviceType == FILE_DEVICE_CONSOLE) ||
         WriteConsoleW(handle, L"", 0, &written, nullptr) != 0;
}

// A disk file's identity as Windows gives it: its volume's serial number and
// its index on the volume, with its size and time.  Wine gives a handle it
// made from a Unix descriptor (standard output redirected by a Unix shell)
// the file's index but no volume: that name may then show any volume.
bool disk_file_facts(HANDLE handle, NameFacts& name) {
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
  // 100 ns ticks since 1601.
  constexpr std::int64_t ticks_to_1970 = 116'444'736'000'000'000;
  name.kind = FileKind::regular;
  name.size = standard.EndOfFile.QuadPart;
  const auto since_1970 = [](LARGE_INTEGER ticks) {
    return nanoseconds_from(ticks.QuadPart / 10'000'000 - ticks_to_1970 / 10'000'000, 1'000'000'000,
                            ticks.QuadPart % 10'000'000 * 100);
  };
  name.modified_ns = since_1970(basic.LastWriteTime);
  name.changed_ns = since_1970(basic.ChangeTime);
  name.shows.add(name.device);
  name.shows.any = name.device == 0;
  return true;
}

bool size_and_time_of(HANDLE handle, std::int64_t& size, std::int64_t& modified_ns,
                      std::int64_t* changed_ns = nullptr) {
  NameFacts name;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      GetFileType(handle) != FILE_TYPE_DISK || !disk_file_facts(handle, name)) {
    return false;
  }
  size = name.size;
  modified_ns = name.modified_ns;
  if (changed_ns != nullptr) *changed_ns = name.changed_ns;
  return true;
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

bool NativeFile::close() {
  if (!is_open()) return false;
  const HANDLE handle = native(*this);
  release();
  return CloseHandle(handle) != 0;
}

NativeFile open_to_read(const char* path) {
  const std::wstring wide_path = extended_length_path(widened(path));
  if (wide_path.empty()) return {};
  // Others may go on reading and writing it, so that a destination naming
  // the same file can still be opened and recognised.  A folder does not
  // open without FILE_FLAG_BACKUP_SEMANTICS.
  return owning(CreateFileW(wide_path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

bool ready_to_read(const NativeFile&) {
  return true;
}

// Only readers may share it: a file that another program holds open for
// writing, standard output's file among them, cannot be opened.  The
// console opens only as an existing file, so that it can be told and
// refused; it, and a file that only grants writing, open to be written alone.
NativeFile open_to_write(const char* path, bool& readable) {
  const std::wstring wide_path = extended_length_path(widened(path));
  if (wide_path.empty()) return {};
  for (const DWORD access : {DWORD{GENERIC_READ | GENERIC_WRITE}, DWORD{GENERIC_WRITE}}) {
    for (const DWORD disposition : {DWORD{OPEN_ALWAYS}, DWORD{OPEN_EXISTING}}) {
      NativeFile file = owning(CreateFileW(wide_path.c_str(), access, FILE_SHARE_READ, nullptr,
                                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (file.is_open()) {
        readable = (access & GENERIC_READ) != 0;
        return file;
      }
    }
  }
  readable = false;
  return {};
}

bool claim_disk(NativeFile&, const char*) {
  return true;
}

bool gather_folder_facts(const char*, bool& exists, FileFacts&) {
  exists = true;
  return true;
}

bool gather_facts(const NativeFile& file, const char* path, FileFacts& facts) {
  NameFacts& name = facts.names[0];
  facts.count = 1;
  switch (GetFileType(native(file))) {
    case FILE_TYPE_DISK:
      return disk_file_facts(native(file), name);
    case FILE_TYPE_CHAR:
      name.kind = FileKind::character_device;
      facts.character_device = is_console(native(file))      ? CharacterDevice::terminal
                               : names_the_null_device(path) ? CharacterDevice::sink
                                                             : CharacterDevice::other;
      return true;
    default:  // a pipe
      name.kind = FileKind::other;
      return true;
  }
}

bool standard_output_facts(FileFacts& facts) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE ||
      GetFileType(output) != FILE_TYPE_DISK) {
    return false;
  }
  facts.count = 1;
  return disk_file_facts(output, facts.names[0]);
}

bool standard_output_size_and_time(std::int64_t& size, std::int64_t& modified_ns) {
  return size_and_time_of(GetStdHandle(STD_OUTPUT_HANDLE), size, modified_ns);
}

NativeFile open_standard_output_to_read() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  wchar_t path[32768];
  const DWORD length = GetFinalPathNameByHandleW(output, path, sizeof path / sizeof path[0], 0);
  if (length == 0 || length >= sizeof path / sizeof path[0]) return {};
  NativeFile reader =
      owning(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // The name may have come to stand for another file meanwhile.
  NameFacts written;
  NameFacts read;
  if (!reader.is_open() || !disk_file_facts(output, written) ||
      !disk_file_facts(native(reader), read) || written.device != read.device ||
      written.inode != read.inode) {
    return {};
  }
  return reader;
}

bool measure(const NativeFile& file, std::int64_t& byte_size) {
  LARGE_INTEGER size{};
  const LARGE_INTEGER start{};
  if (GetFileSizeEx(native(file), &size) == 0 ||
      SetFilePointerEx(native(file), start, nullptr, FILE_BEGIN) == 0) {
    return false;
  }
  byte_size = size.QuadPart;
  return true;
}

bool size_and_time(const NativeFile& file, std::int64_t& size, std::int64_t& modified_ns,
                   std::int64_t& changed_ns) {
  return size_and_time_of(native(file), size, modified_ns, &changed_ns);
}

std::int64_t read_some(const NativeFile& file, std::byte* data, std::size_t size) {
  DWORD moved = 0;
  const BOOL ok = ReadFile(native(file), data, transfer_size(size), &moved, nullptr);
  return moved_or_error(ok, moved);
}

// A read at an offset moves a synchronous handle's position to its end: the
// position is put back, as pread leaves it.
namespace {

// A transfer at `offset` by `transfer(overlapped, moved)`, which moves the
// position of a synchronous handle too: the position is put back.
template <class Transfer>
std::int64_t transfer_at(const NativeFile& file, std::int64_t offset, Transfer transfer) {
  const LARGE_INTEGER here{};
  LARGE_INTEGER position{};
  if (SetFilePointerEx(native(file), here, &position, FILE_CURRENT) == 0) {
    errno = EIO;
    return -1;
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD moved = 0;
  BOOL ok = transfer(&at, &moved);
  // At or past the end a read at an offset fails with ERROR_HANDLE_EOF.
  const bool at_end = ok == 0 && GetLastError() == ERROR_HANDLE_EOF;
  if (SetFilePointerEx(native(file), position, nullptr, FILE_BEGIN) == 0) ok = 0;
  if (at_end) return 0;
  return moved_or_error(ok, moved);
}

}  // namespace

std::int64_t read_some_at(const NativeFile& file, std::byte* data, std::size_t size,
                          std::int64_t offset) {
  return transfer_at(file, offset, [&](OVERLAPPED* at, DWORD* moved) {
    return ReadFile(native(file), data, transfer_size(size), moved, at);
  });
}

std::int64_t write_some_at(const NativeFile& file, const std::byte* data, std::size_t size,
                           std::int64_t offset) {
  return transfer_at(file, offset, [&](OVERLAPPED* at, DWORD* moved) {
    return WriteFile(native(file), data, transfer_size(size), moved, at);
  });
}

std::int64_t write_some(const NativeFile& file, const std::byte* data, std::size_t size) {
  DWORD moved = 0;
  const BOOL ok = WriteFile(native(file), data, transfer_size(size), &moved, nullptr);
  return moved_or_error(ok, moved);
}

bool truncate_to(const NativeFile& file, std::int64_t size) {
  LARGE_INTEGER end{};
  end.QuadPart = size;
  return SetFilePointerEx(native(file), end, nullptr, FILE_BEGIN) != 0 &&
         SetEndOfFile(native(file)) != 0;
}

// Windows has no call to pace the writeback: the bytes are written, then
// flushed once.
bool can_write_back(const NativeFile&) {
  return false;
}

bool start_writeback(const NativeFile&, std::int64_t, std::int64_t) {
  return true;
}

bool wait_for_writeback(const NativeFile&, std::int64_t, std::int64_t) {
  return true;
}

bool flush_to_disk(const NativeFile& file) {
  return FlushFileBuffers(native(file)) != 0;
}

void forget_cached(const NativeFile&, std::int64_t, std::int64_t) {}

double steady_seconds() {
  LARGE_INTEGER frequency{};
  LARGE_INTEGER now{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double thread_seconds() {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user) == 0) return 0;
  const auto ticks = [](const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;  // 100 ns ticks
}

namespace {

// The console's output code page as the program found it; 0 until it is changed.
UINT console_code_page = 0;

void restore_console_code_page() {
  if (console_code_page != 0) SetConsoleOutputCP(console_code_page);
}

BOOL WINAPI restore_console_code_page_on_signal(DWORD /* event */) {
  restore_console_code_page();
  return FALSE;  // and let the default handler end the process
}

bool is_console_handle(DWORD standard) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(standard), &mode) != 0;
}

// The parent's program, looked up by the parent's process number.  Explorer
// starts what a user double-clicks; a terminal, a script host or a task
// scheduler starts programs as itself.
bool started_by_explorer() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  const auto find = [&](DWORD id, PROCESSENTRY32W& entry) {
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more != 0;
         more = Process32NextW(snapshot, &entry)) {
      if (entry.th32ProcessID == id) return true;
    }
    return false;
  };
  PROCESSENTRY32W self{};
  PROCESSENTRY32W parent{};
  const bool explorer = find(GetCurrentProcessId(), self) &&
                        find(self.th32ParentProcessID, parent) &&
                        _wcsicmp(parent.szExeFile, L"explorer.exe") == 0;
  CloseHandle(snapshot);
  return explorer;
}

// Run on the way out, after the program's last text.
void wait_for_a_key_in_its_own_console() {
  DWORD processes[2] = {};
  const ConsoleFacts console{
      .processes_attached = static_cast<int>(GetConsoleProcessList(processes, 2)),
      .input_is_console = is_console_handle(STD_INPUT_HANDLE),
      .output_is_console = is_console_handle(STD_OUTPUT_HANDLE),
      .started_by_explorer = started_by_explorer()};
  if (!waits_for_a_key(console)) return;
  std::fputs(messages::press_a_key, stdout);
  _getch();
}

// A wide string in UTF-8, its terminating null included, into `out` where
// that is not null; the bytes it takes.  A UTF-16 unit that pairs with none
// has no UTF-8 spelling, and WideCharToMultiByte would make it U+FFFD, the
// name of another file: it is written in the generalized three-byte form,
// which no call that reads UTF-8 takes, so that its name fails to open.
std::size_t utf8_from(const wchar_t* wide, char* out) {
  std::size_t size = 0;
  const auto put = [&](unsigned byte) {
    if (out != nullptr) out[size] = static_cast<char>(byte);
    ++size;
  };
  for (;; ++wide) {
    std::uint32_t code = static_cast<std::uint16_t>(*wide);
    if (code >= 0xd800 && code < 0xdc00) {
      const auto next = static_cast<std::uint16_t>(wide[1]);
      if (next >= 0xdc00 && next < 0xe000) {
        code = 0x10000 + ((code - 0xd800) << 10) + (next - 0xdc00);
        ++wide;
      }
    }
    if (code < 0x80) {
      put(code);
    } else if (code < 0x800) {
      put(0xc0 | (code >> 6));
      put(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      put(0xe0 | (code >> 12));
      put(0x80 | ((code >> 6) & 0x3f));
      put(0x80 | (code & 0x3f));
    } else {
      put(0xf0 | (code >> 18));
      put(0x80 | ((code >> 12) & 0x3f));
      put(0x80 | ((code >> 6) & 0x3f));
      put(0x80 | (code & 0x3f));
    }
    if (code == 0) return size;
  }
}

// The console shows UTF-8 while the program runs.  The code page belongs to
// the console, which outlives the process: it is put back on the way out, by
// a return, an exit, or Ctrl+C and its kin.
void use_utf8_console() {
  if (_isatty(_fileno(stdout)) == 0) return;
  const UINT found = GetConsoleOutputCP();
  if (found == 0 || found == CP_UTF8) return;
  console_code_page = found;
  std::atexit(restore_console_code_page);
  SetConsoleCtrlHandler(restore_console_code_page_on_signal, TRUE);
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace

bool prepare_process() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  use_utf8_console();
  // Registered last, so that it runs first on the way out.
  std::atexit(wait_for_a_key_in_its_own_console);
  return true;
}

std::span<char* const> command_line(int argc, char** argv) {
  // The narrow argv holds the paths in the ANSI code page, which cannot spell
  // every name; the wide command line can.  Its UTF-8 copy is one block,
  // pointers first, that lives as long as the process; should it not be had,
  // the narrow argv is still the best there is.
  const std::span<char* const> narrow(argv, static_cast<std::size_t>(argc));
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return narrow;
  const std::span<wchar_t*> words(wide, static_cast<std::size_t>(count));
  std::size_t bytes = (words.size() + 1) * sizeof(char*);
  for (const wchar_t* word : words)
    bytes += utf8_from(word, nullptr);
  auto* block = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, bytes));
  if (block == nullptr) {
    LocalFree(static_cast<HLOCAL>(wide));
    return narrow;
  }
  const std::span<char*> args(reinterpret_cast<char**>(block), words.size() + 1);
  char* text = block + args.size_bytes();
  for (std::size_t i = 0; i < words.size(); ++i) {
    args[i] = text;
    text += utf8_from(words[i], text);
  }
  args.back() = nullptr;
  LocalFree(static_cast<HLOCAL>(wide));
  return args.first(words.size());
}

}  // namespace sorvane
