// SPDX-License-Identifier: MIT
// File identity facts on Linux: what a view (overlayfs, a FUSE mirror) draws
// on, read from the mount table, and the files under loop devices, followed
// down to the last.
#include <fcntl.h>
#include <linux/loop.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "facts.hpp"
#include "file.hpp"
#include "io_loop.hpp"

namespace sorvane {

namespace {

constexpr std::size_t path_capacity = 4096;

// Reads a small file of /proc or /sys into `buffer`; the text, or nothing.
std::string_view read_text(const char* file_name, char* buffer, std::size_t capacity) {
  const FileHandle file(retry_on_eintr([&] { return ::open(file_name, O_RDONLY | O_CLOEXEC); }));
  if (!file.is_open()) return {};
  const std::int64_t n = read_full(std::span(reinterpret_cast<std::byte*>(buffer), capacity),
                                   [&](std::byte* data, std::size_t size) {
                                     return ::read(static_cast<int>(file.get()), data, size);
                                   });
  return {buffer, static_cast<std::size_t>(n)};
}

// The mount table's fields escape a space, a tab, a line feed, a backslash
// and, in options, a comma as \ooo; in overlayfs's list of layers, a
// backslash escapes the ':' that separates them.  Copies `text` up to the
// first unescaped `stop` into `out`, undoing the octal escapes and, with
// `layer`, the others; returns the characters used.
std::size_t unescape(std::string_view text, char stop, char (&out)[path_capacity],
                     bool layer = false) {
  std::size_t length = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != stop && length + 1 < path_capacity; ++i) {
    if (!layer && text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' &&
        text[i + 1] <= '3') {
      out[length++] = static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                        (text[i + 3] - '0'));
      i += 3;
    } else if (layer && text[i] == '\\' && i + 1 < text.size()) {
      out[length++] = text[++i];
    } else {
      out[length++] = text[i];
    }
  }
  out[length] = '\0';
  return i;
}

// Adds the device of the folder at the unescaped `path`; false where it is
// no folder that can be looked at.
bool add_folder(std::string_view path, Devices& shows) {
  char folder[path_capacity];
  const std::size_t length = std::min(path.size(), path_capacity - 1);
  path.copy(folder, length);
  folder[length] = '\0';
  struct stat info {};
  if (folder[0] != '/' || ::stat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  shows.add(static_cast<std::uint64_t>(info.st_dev));
  return true;
}

// The `index`th space-separated field of `line`.
std::string_view field(std::string_view line, std::size_t index) {
  for (; index > 0; --index) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return {};
    line.remove_prefix(space + 1);
  }
  return line.substr(0, line.find(' '));
}

// The line of /proc/self/mountinfo for the mount that `fd` is on:
//   ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS
std::string_view mount_of(int fd, char* buffer, std::size_t capacity) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
  char fdinfo[1024];
  const std::string_view info = read_text(path, fdinfo, sizeof fdinfo);
  const std::size_t at = info.find("mnt_id:");
  if (at == std::string_view::npos) return {};
  const long id = std::strtol(fdinfo + at + 7, nullptr, 10);

  std::string_view table = read_text("/proc/self/mountinfo", buffer, capacity);
  if (table.size() == capacity) return {};  // cut short: cannot be trusted
  char prefix[32];
  const int prefix_length = std::snprintf(prefix, sizeof prefix, "%ld ", id);
  while (!table.empty()) {
    const std::string_view line = table.substr(0, table.find('\n'));
    if (line.starts_with(std::string_view(prefix, static_cast<std::size_t>(prefix_length))))
      return line;
    table.remove_prefix(std::min(table.size(), line.size() + 1));
  }
  return {};
}

// What a view on the mount `line` draws on: overlayfs's layers, or a FUSE
// file system's source where that is a local folder (bindfs and its kin).
// False where that cannot be told.
bool add_view_sources(std::string_view line, bool overlay, Devices& shows) {
  const std::size_t separator = line.find(" - ");
  if (separator == std::string_view::npos) return false;
  const std::string_view tail = line.substr(separator + 3);
  if (!overlay) {
    char source[path_capacity];
    unescape(field(tail, 1), '\0', source);
    add_folder(source, shows);  // sshfs's host:path, say, draws on no local folder
    return true;
  }
  std::string_view options = field(tail, 2);
  bool found = false;
  while (!options.empty()) {
    const std::string_view option = options.substr(0, options.find(','));
    options.remove_prefix(std::min(options.size(), option.size() + 1));
    const std::size_t equals = option.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = option.substr(0, equals);
    if (key != "lowerdir" && key != "upperdir" && key != "lowerdir+" && key != "datadir+") continue;
    // The escaped text of the value, then each layer of it.
    char value[path_capacity];
    unescape(option.substr(equals + 1), '\0', value);
    std::string_view layers(value);
    while (!layers.empty()) {
      char layer[path_capacity];
      const std::size_t used = unescape(layers, ':', layer, true);
      if (!add_folder(layer, shows)) return false;
      found = true;
      layers.remove_prefix(std::min(layers.size(), used + 1));
    }
  }
  return found;
}

FileKind kind_of(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return FileKind::regular;
  if (S_ISBLK(info.st_mode)) return FileKind::block_device;
  if (S_ISCHR(info.st_mode)) return FileKind::character_device;
  return FileKind::other;
}

void describe(int fd, const struct stat& info, FileName& name) {
  name.kind = kind_of(info);
  name.device = static_cast<std::uint64_t>(info.st_dev);
  name.inode = static_cast<std::uint64_t>(info.st_ino);
  name.special_device = static_cast<std::uint64_t>(info.st_rdev);
  name.size = info.st_size;
  name.modified_seconds = info.st_mtim.tv_sec;
  name.modified_nanoseconds = info.st_mtim.tv_nsec;
  name.shows.add(name.device);

  struct statfs file_system {};
  if (::fstatfs(fd, &file_system) != 0) {
    name.shows.any = true;
    return;
  }
  const auto type = static_cast<unsigned long>(file_system.f_type);
  const bool overlay = type == OVERLAYFS_SUPER_MAGIC;
  if (!overlay && type != FUSE_SUPER_MAGIC) return;
  static char table[std::size_t{1} << 18];
  const std::string_view line = mount_of(fd, table, sizeof table);
  if (line.empty() || !add_view_sources(line, overlay, name.shows)) name.shows.any = true;
}

// The file that the loop device `fd` reads and writes, opened, or none.
FileHandle open_backing_file(int fd, const struct stat& info, FileName& backing) {
  loop_info64 loop{};
  if (!S_ISBLK(info.st_mode) || ::ioctl(fd, LOOP_GET_STATUS64, &loop) != 0) return {};
  // The identity the kernel holds, should the file's name be gone.
  backing = {
      .kind = FileKind::other, .device = loop.lo_device, .inode = loop.lo_inode, .shows = {}};
  backing.shows.add(backing.device);

  char sysfs[96];
  std::snprintf(sysfs, sizeof sysfs, "/sys/dev/block/%u:%u/loop/backing_file",
                ::major(info.st_rdev), ::minor(info.st_rdev));
  char backing_path[path_capacity];
  std::string_view text = read_text(sysfs, backing_path, sizeof backing_path - 1);
  while (text.ends_with('\n'))
    text.remove_suffix(1);
  backing_path[text.size()] = '\0';
  FileHandle file(::open(backing_path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat file_info {};
  if (!file.is_open() || ::fstat(static_cast<int>(file.get()), &file_info) != 0 ||
      static_cast<std::uint64_t>(file_info.st_dev) != backing.device ||
      static_cast<std::uint64_t>(file_info.st_ino) != backing.inode) {
    return {};
  }
  return file;
}

}  // namespace

bool gather_facts(int fd, FileFacts& facts) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  facts.terminal = ::isatty(fd) != 0;
  describe(fd, info, facts.names[0]);
  facts.count = 1;
  FileHandle backing;
  int current = fd;
  while (facts.count < FileFacts::depth) {
    FileName& next = facts.names[facts.count];
    FileHandle opened = open_backing_file(current, info, next);
    if (next.inode == 0 && next.device == 0) break;
    ++facts.count;
    if (!opened.is_open() || ::fstat(static_cast<int>(opened.get()), &info) != 0) break;
    next = {};
    describe(static_cast<int>(opened.get()), info, next);
    backing = std::move(opened);
    current = static_cast<int>(backing.get());
  }
  return true;
}

}  // namespace sorvane
