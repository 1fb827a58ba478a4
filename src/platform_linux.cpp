// SPDX-License-Identifier: MIT
// What Linux alone tells of an open file: what a view (overlayfs, a FUSE
// mirror) draws on, from the mount table; the file under a loop device,
// followed down to the last; and the disks beneath a file system, from sysfs.
#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "io_loop.hpp"
#include "platform.hpp"

namespace sorvane {

namespace {

constexpr std::size_t path_capacity = 4096;

// The mount table, read into one buffer kept for the run.
char table[std::size_t{1} << 18];

// Reads a small file of /proc or /sys into `buffer`; the text, or nothing.
std::string_view read_text(const char* file_name, char* buffer, std::size_t capacity) {
  const NativeFile file(retry_on_eintr([&] { return ::open(file_name, O_RDONLY | O_CLOEXEC); }));
  if (!file.is_open()) return {};
  const std::int64_t n =
      read_full(std::span(reinterpret_cast<std::byte*>(buffer), capacity),
                [&](std::byte* data, std::size_t size) { return read_some(file, data, size); });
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

  std::string_view lines = read_text("/proc/self/mountinfo", buffer, capacity);
  if (lines.size() == capacity) return {};  // cut short: cannot be trusted
  char prefix[32];
  const int prefix_length = std::snprintf(prefix, sizeof prefix, "%ld ", id);
  while (!lines.empty()) {
    const std::string_view line = lines.substr(0, lines.find('\n'));
    if (line.starts_with(std::string_view(prefix, static_cast<std::size_t>(prefix_length))))
      return line;
    lines.remove_prefix(std::min(lines.size(), line.size() + 1));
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

// Adds what the view (overlayfs, FUSE) that `fd` is on draws on; any device
// where that cannot be told.
void describe_view(int fd, NameFacts& name) {
  struct statfs file_system {};
  if (::fstatfs(fd, &file_system) != 0) {
    name.shows.any = true;
    return;
  }
  const auto type = static_cast<unsigned long>(file_system.f_type);
  const bool overlay = type == OVERLAYFS_SUPER_MAGIC;
  if (!overlay && type != FUSE_SUPER_MAGIC) return;
  const std::string_view line = mount_of(fd, table, sizeof table);
  if (line.empty() || !add_view_sources(line, overlay, name.shows)) name.shows.any = true;
}

std::uint64_t device_number(std::string_view text) {
  unsigned major = 0;
  unsigned minor = 0;
  char copy[32];
  const std::size_t length = std::min(text.size(), sizeof copy - 1);
  text.copy(copy, length);
  copy[length] = '\0';
  if (std::sscanf(copy, "%u:%u", &major, &minor) != 2) return 0;
  return ::makedev(major, minor);
}

// The folder of a block device in sysfs.
using SysfsPath = char[128];
void sysfs_folder(std::uint64_t device, SysfsPath& path) {
  std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u", ::major(device), ::minor(device));
}

std::uint64_t whole_disk_of(std::uint64_t device) {
  SysfsPath folder;
  sysfs_folder(device, folder);
  char path[sizeof folder + 32];
  std::snprintf(path, sizeof path, "%s/partition", folder);
  if (::access(path, F_OK) != 0) return device;
  std::snprintf(path, sizeof path, "%s/../dev", folder);
  char text[32];
  const std::uint64_t whole = device_number(read_text(path, text, sizeof text));
  return whole != 0 ? whole : device;
}

// The path of the file behind the loop device `device`, as sysfs gives it;
// false where it is no loop device.
bool backing_file_of(std::uint64_t device, char (&path)[path_capacity]) {
  SysfsPath folder;
  sysfs_folder(device, folder);
  char name[sizeof folder + 32];
  std::snprintf(name, sizeof name, "%s/loop/backing_file", folder);
  std::string_view text = read_text(name, path, path_capacity - 1);
  while (text.ends_with('\n'))
    text.remove_suffix(1);
  path[text.size()] = '\0';
  return !text.empty();
}

constexpr int deepest = 4;

void add_disks_beneath(int fd, std::uint64_t file_system, Beneath& beneath, int depth);

// Adds `device` if it is a disk, with the disks it is made of (device-mapper,
// md) and, for a loop device, its file and the disks beneath that; false
// where it is no disk.
bool add_disk(std::uint64_t device, Beneath& beneath, int depth) {
  SysfsPath folder;
  sysfs_folder(device, folder);
  if (::access(folder, F_OK) != 0) return false;
  const std::uint64_t whole_disk = whole_disk_of(device);
  beneath.add(Beneath::Disk{device, whole_disk});
  if (depth >= deepest) return true;

  // A partition is made of what its whole disk is made of.
  sysfs_folder(whole_disk, folder);
  char path[sizeof(SysfsPath) + 32];
  std::snprintf(path, sizeof path, "%s/slaves", folder);
  const NativeFile slaves(
      retry_on_eintr([&] { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  alignas(8) char entries[4096];
  for (ssize_t n = 0; slaves.is_open() && (n = ::getdents64(static_cast<int>(slaves.get()), entries,
                                                            sizeof entries)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      at += entry->d_reclen;
      if (entry->d_name[0] == '.') continue;
      char dev[path_capacity];
      std::snprintf(dev, sizeof dev, "%s/%s/dev", path, entry->d_name);
      char text[32];
      const std::uint64_t slave = device_number(read_text(dev, text, sizeof text));
      if (slave != 0) add_disk(slave, beneath, depth + 1);
    }
  }

  char backing_path[path_capacity];
  if (!backing_file_of(whole_disk, backing_path)) return true;
  const NativeFile backing(
      retry_on_eintr([&] { return ::open(backing_path, O_PATH | O_CLOEXEC); }));
  struct stat info {};
  if (!backing.is_open() || ::fstat(static_cast<int>(backing.get()), &info) != 0) return true;
  beneath.add(Beneath::File{info.st_dev, info.st_ino});
  add_disks_beneath(static_cast<int>(backing.get()), info.st_dev, beneath, depth + 1);
  return true;
}

// Adds the disks that the file system `file_system`, which holds `fd`, lives
// on: its own device where that is a disk, else the mount table's source
// (btrfs, and FUSE file systems of a disk such as ntfs-3g and exfat-fuse
// give a number of their own).
void add_disks_beneath(int fd, std::uint64_t file_system, Beneath& beneath, int depth) {
  if (add_disk(file_system, beneath, depth)) return;
  const std::string_view line = mount_of(fd, table, sizeof table);
  const std::size_t separator = line.find(" - ");
  if (separator == std::string_view::npos) return;
  char source[path_capacity];
  unescape(field(line.substr(separator + 3), 1), '\0', source);
  struct stat info {};
  if (source[0] == '/' && ::stat(source, &info) == 0 && S_ISBLK(info.st_mode)) {
    add_disk(info.st_rdev, beneath, depth);
  }
}

// The file that the loop device `fd` reads and writes, opened, or none; its
// identity as the kernel holds it in `backing`, should its name be gone.
NativeFile open_backing_file(int fd, const NameFacts& device, NameFacts& backing) {
  loop_info64 loop{};
  if (device.kind != FileKind::block_device || ::ioctl(fd, LOOP_GET_STATUS64, &loop) != 0) {
    return {};
  }
  backing = {
      .kind = FileKind::other, .device = loop.lo_device, .inode = loop.lo_inode, .shows = {}};
  backing.shows.add(backing.device);

  char backing_path[path_capacity];
  backing_file_of(device.special_device, backing_path);
  NativeFile file(retry_on_eintr(
      [&] { return ::open(backing_path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
  struct stat file_info {};
  if (!file.is_open() || ::fstat(static_cast<int>(file.get()), &file_info) != 0 ||
      static_cast<std::uint64_t>(file_info.st_dev) != backing.device ||
      static_cast<std::uint64_t>(file_info.st_ino) != backing.inode) {
    return {};
  }
  return file;
}

}  // namespace

void add_linux_facts(int fd, FileFacts& facts) {
  NameFacts& name = facts.names[0];
  describe_view(fd, name);
  if (name.kind == FileKind::regular) {
    for (std::size_t i = 0; i < name.shows.count; ++i)
      add_disks_beneath(fd, name.shows.ids[i], facts.beneath, 0);
  }
  if (name.kind != FileKind::block_device) return;
  name.whole_disk = whole_disk_of(name.special_device);

  // A loop device: the facts of its file, with that file's own chain and
  // the disks beneath it, follow its own.
  NameFacts backing{};
  const NativeFile file = open_backing_file(fd, name, backing);
  if (backing.inode == 0 && backing.device == 0) return;
  FileFacts behind;
  if (!file.is_open() || !gather_facts(file, nullptr, behind)) {
    behind.names[0] = backing;
    behind.count = 1;
  }
  for (const NameFacts& next : behind.chain()) {
    if (facts.count == FileFacts::depth) break;
    facts.names[facts.count++] = next;
  }
  for (std::size_t i = 0; i < behind.beneath.disk_count; ++i)
    facts.beneath.add(behind.beneath.disks[i]);
  for (std::size_t i = 0; i < behind.beneath.file_count; ++i)
    facts.beneath.add(behind.beneath.files[i]);
}

}  // namespace sorvane
