// SPDX-License-Identifier: MIT
// What Linux alone tells of an open file: what a view (overlayfs, a FUSE
// mirror) draws on, from the mount table; the file under a loop device, as
// the loop device records it and by the name it was set up by, followed
// down to the last; and the disks beneath a file system, from sysfs, every
// device of a btrfs among them.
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
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "io_loop.hpp"
#include "platform.hpp"
#include "platform_linux.hpp"

namespace sorvane {

namespace {

constexpr std::size_t path_capacity = 4096;

// The mount table, read into one buffer kept for the run, and the names
// built or copied on the way, each used up before any call that could use
// it again: out of the stack, which may be small.
char table[std::size_t{1} << 18];
char folder_name[path_capacity];
char mount_source[path_capacity];
char option_value[path_capacity];
char layer_name[path_capacity];
char backing_name[path_capacity];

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
  const std::size_t length = std::min(path.size(), path_capacity - 1);
  path.copy(folder_name, length);
  folder_name[length] = '\0';
  struct stat info {};
  if (folder_name[0] != '/' || ::stat(folder_name, &info) != 0 || !S_ISDIR(info.st_mode)) {
    return false;
  }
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

// The line of /proc/self/mountinfo for the mount that `fd` is on or, where
// `fd` is -1, for a mount of the file system `device`:
//   ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS
std::string_view mount_of(int fd, std::uint64_t device) {
  char prefix[64];
  std::size_t field_index = 0;
  if (fd >= 0) {
    static char fdinfo[1024];
    std::snprintf(prefix, sizeof prefix, "/proc/self/fdinfo/%d", fd);
    const std::string_view info = read_text(prefix, fdinfo, sizeof fdinfo);
    const std::size_t at = info.find("mnt_id:");
    if (at == std::string_view::npos) return {};
    std::snprintf(prefix, sizeof prefix, "%ld", std::strtol(fdinfo + at + 7, nullptr, 10));
  } else {
    std::snprintf(prefix, sizeof prefix, "%u:%u", ::major(device), ::minor(device));
    field_index = 2;
  }
  std::string_view lines = read_text("/proc/self/mountinfo", table, sizeof table);
  if (lines.size() == sizeof table) return {};  // cut short: cannot be trusted
  while (!lines.empty()) {
    const std::string_view line = lines.substr(0, lines.find('\n'));
    if (field(line, field_index) == prefix) return line;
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
    unescape(field(tail, 1), '\0', mount_source);
    add_folder(mount_source, shows);  // sshfs's host:path, say, draws on no local folder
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
    unescape(option.substr(equals + 1), '\0', option_value);
    std::string_view layers(option_value);
    while (!layers.empty()) {
      const std::size_t used = unescape(layers, ':', layer_name, true);
      if (!add_folder(layer_name, shows)) return false;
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
  const std::string_view line = mount_of(fd, 0);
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

// The device number that the sysfs file `path` holds as MAJOR:MINOR, or 0.
std::uint64_t device_in(const char* path) {
  char text[32];
  return device_number(read_text(path, text, sizeof text));
}

std::uint64_t whole_disk_of(std::uint64_t device) {
  SysfsPath folder;
  sysfs_folder(device, folder);
  char path[sizeof folder + 32];
  std::snprintf(path, sizeof path, "%s/partition", folder);
  if (::access(path, F_OK) != 0) return device;
  std::snprintf(path, sizeof path, "%s/../dev", folder);
  const std::uint64_t whole = device_in(path);
  return whole != 0 ? whole : device;
}

// Calls `visit(name)` for each entry of the folder `path` but . and ..;
// the folder's own buffer is on the stack, as `visit` may list another.
template <class Visit>
void for_each_entry(const char* path, Visit visit) {
  const NativeFile folder(
      retry_on_eintr([&] { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  alignas(8) char entries[512];
  for (ssize_t n = 0; folder.is_open() && (n = ::getdents64(static_cast<int>(folder.get()), entries,
                                                            sizeof entries)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      at += entry->d_reclen;
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        visit(entry->d_name);
    }
  }
}

// The file behind the loop device `device`, as the kernel holds it: its
// device and inode, which stay true when its name is removed or was a
// view's.  The loop device is opened by the name sysfs gives it; false where
// it is no loop device or cannot be opened (an ordinary user).
bool loop_identity(int loop_fd, NameFacts& backing) {
  loop_info64 loop{};
  if (::ioctl(loop_fd, LOOP_GET_STATUS64, &loop) != 0) return false;
  backing = {
      .kind = FileKind::regular, .device = loop.lo_device, .inode = loop.lo_inode, .shows = {}};
  backing.shows.add(backing.device);
  return true;
}

bool loop_identity_of(std::uint64_t device, NameFacts& backing) {
  SysfsPath folder;
  sysfs_folder(device, folder);
  char path[sizeof folder + 32];
  std::snprintf(path, sizeof path, "%s/uevent", folder);
  char uevent[512];
  const std::string_view text = read_text(path, uevent, sizeof uevent);
  const std::size_t at = text.find("DEVNAME=");
  if (at == std::string_view::npos) return false;
  const std::string_view name = text.substr(at + 8, text.find('\n', at) - at - 8);
  char node[sizeof uevent + 8];
  std::snprintf(node, sizeof node, "/dev/%.*s", static_cast<int>(name.size()), name.data());
  const NativeFile loop(
      retry_on_eintr([&] { return ::open(node, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
  struct stat info {};
  return loop.is_open() && ::fstat(static_cast<int>(loop.get()), &info) == 0 &&
         S_ISBLK(info.st_mode) && info.st_rdev == device &&
         loop_identity(static_cast<int>(loop.get()), backing);
}

// The path of the file behind the loop device `device`, as sysfs gives it,
// in `path`; false where it is no loop device.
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

// The name of the file behind a loop device, opened as sysfs gives it and
// described, where it is the file that `identity` (if known) says.
NativeFile open_backing_file(std::uint64_t device, bool known, const NameFacts& identity,
                             NameFacts& backing) {
  if (!backing_file_of(device, backing_name)) return {};
  NativeFile file(retry_on_eintr(
      [&] { return ::open(backing_name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
  if (!file.is_open()) file = NativeFile(::open(backing_name, O_PATH | O_CLOEXEC));
  const int fd = static_cast<int>(file.get());
  if (!file.is_open() || !name_facts(fd, backing) ||
      (known && (backing.device != identity.device || backing.inode != identity.inode))) {
    return {};
  }
  describe_view(fd, backing);
  if (backing.kind == FileKind::block_device)
    backing.whole_disk = whole_disk_of(backing.special_device);
  return file;
}

constexpr int deepest = 4;

void add_disks_beneath(int fd, std::uint64_t file_system, Beneath& beneath, int depth);
bool add_disk(std::uint64_t device, Beneath& beneath, int depth);

// Adds the disks beneath each file system that the file `name`, open as
// `fd` (or -1), may be on: its own, or those a view draws on.
void add_disks_beneath_file(int fd, const NameFacts& name, Beneath& beneath, int depth) {
  for (std::size_t i = 0; i < name.shows.count; ++i)
    add_disks_beneath(fd, name.shows.ids[i], beneath, depth);
}

// Adds what a loop device `device` reads and writes: its file, by the name
// that shows it and by the kernel's identity, and the disks beneath it.
void add_backing_file(std::uint64_t device, Beneath& beneath, int depth) {
  SysfsPath folder;
  sysfs_folder(device, folder);
  char loop[sizeof folder + 8];
  std::snprintf(loop, sizeof loop, "%s/loop", folder);
  if (::access(loop, F_OK) != 0) return;
  NameFacts identity{};
  const bool known = loop_identity_of(device, identity);
  NameFacts backing{};
  const NativeFile file = open_backing_file(device, known, identity, backing);
  if (file.is_open()) {
    beneath.add(backing);
    if (backing.kind == FileKind::block_device) {
      add_disk(backing.special_device, beneath, depth + 1);
    } else {
      add_disks_beneath_file(static_cast<int>(file.get()), backing, beneath, depth + 1);
    }
  } else if (known) {
    beneath.add(identity);
    add_disks_beneath_file(-1, identity, beneath, depth + 1);
  }
}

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
  char slaves[sizeof(SysfsPath) + 32];
  std::snprintf(slaves, sizeof slaves, "%s/slaves", folder);
  for_each_entry(slaves, [&](const char* name) {
    char dev[sizeof slaves + 256 + 8];
    std::snprintf(dev, sizeof dev, "%s/%s/dev", slaves, name);
    const std::uint64_t slave = device_in(dev);
    if (slave != 0) add_disk(slave, beneath, depth + 1);
  });
  add_backing_file(whole_disk, beneath, depth);
  return true;
}

// Adds every device of the btrfs that lives on `device`, as
// /sys/fs/btrfs/UUID/devices/ lists them: the mount table names one alone.
void add_btrfs_devices(std::uint64_t device, Beneath& beneath, int depth) {
  for_each_entry("/sys/fs/btrfs", [&](const char* volume) {
    char devices[64 + 256];
    std::snprintf(devices, sizeof devices, "/sys/fs/btrfs/%s/devices", volume);
    std::array<std::uint64_t, Beneath::capacity> found{};
    std::size_t count = 0;
    bool holds = false;
    for_each_entry(devices, [&](const char* name) {
      char dev[sizeof devices + 256 + 8];
      std::snprintf(dev, sizeof dev, "%s/%s/dev", devices, name);
      const std::uint64_t number = device_in(dev);
      holds = holds || number == device;
      if (number != 0 && count < found.size()) found[count++] = number;
    });
    if (!holds) return;
    for (std::size_t i = 0; i < count; ++i) {
      if (found[i] != device) add_disk(found[i], beneath, depth);
    }
  });
}

// Adds the disks that the file system `file_system`, which holds `fd` (or,
// where `fd` is -1, a file of it), lives on: its own device where that is a
// disk, else the mount table's source (btrfs, and FUSE file systems of a
// disk such as ntfs-3g and exfat-fuse give a number of their own), with
// btrfs's other devices.
void add_disks_beneath(int fd, std::uint64_t file_system, Beneath& beneath, int depth) {
  if (add_disk(file_system, beneath, depth)) return;
  const std::string_view line = mount_of(fd, file_system);
  const std::size_t separator = line.find(" - ");
  if (separator == std::string_view::npos) return;
  const std::string_view tail = line.substr(separator + 3);
  const bool btrfs = field(tail, 0) == "btrfs";
  unescape(field(tail, 1), '\0', mount_source);
  struct stat info {};
  if (mount_source[0] != '/' || ::stat(mount_source, &info) != 0 || !S_ISBLK(info.st_mode)) return;
  add_disk(info.st_rdev, beneath, depth);
  if (btrfs) add_btrfs_devices(info.st_rdev, beneath, depth);
}

}  // namespace

void add_linux_facts(int fd, FileFacts& facts) {
  NameFacts& name = facts.names[0];
  describe_view(fd, name);
  if (name.kind == FileKind::regular) {
    add_disks_beneath_file(fd, name, facts.beneath, 0);
    return;
  }
  if (name.kind != FileKind::block_device) return;
  name.whole_disk = whole_disk_of(name.special_device);

  // A loop device: its file follows it, and that file's own where it is a
  // loop device too, down to the last, with the disks beneath the last.
  NativeFile held;
  int loop_fd = fd;
  while (facts.count < FileFacts::depth) {
    const NameFacts& loop = facts.names[facts.count - 1];
    if (loop.kind != FileKind::block_device) break;
    NameFacts identity{};
    const bool known = loop_identity(loop_fd, identity);
    NameFacts backing{};
    NativeFile file = open_backing_file(loop.whole_disk, known, identity, backing);
    if (!file.is_open()) {
      if (known) {
        facts.names[facts.count++] = identity;
        add_disks_beneath_file(-1, identity, facts.beneath, 0);
      }
      break;
    }
    facts.names[facts.count++] = backing;
    if (backing.kind == FileKind::regular) {
      add_disks_beneath_file(static_cast<int>(file.get()), backing, facts.beneath, 0);
    }
    held = std::move(file);
    loop_fd = static_cast<int>(held.get());
  }
}

}  // namespace sorvane
