// SPDX-License-Identifier: MIT
// What Linux alone tells of an open file: what a view (overlayfs, a FUSE
// mirror) draws on, from the mount table; the file under a loop device, as
// the loop device records it and by the name it was set up by, followed
// down to the last; and the disks beneath a file system, from sysfs, every
// device of a btrfs among them, and the file or disk that a FUSE file system
// such as ntfs-3g or fuse2fs was given.
// What cannot be read whole, or lies past a bound, makes what is beneath
// unknown, which refuses where it matters: no error reads as "nothing".  A
// file that is absent is no error: a machine without /proc or /sys (an
// empty chroot) tells nothing.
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
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "io_loop.hpp"
#include "platform.hpp"
#include "platform_linux.hpp"

namespace sorvane {

namespace {

constexpr std::size_t path_capacity = 4096;
using Path = char[path_capacity];

// Levels of disks and files followed down beneath a file: past the last,
// what lies beneath is unknown.
constexpr int deepest = 8;

// The names each level of the gathering builds, its own, so that no call
// beneath overwrites what a caller still reads; out of the stack, which may
// be small.
struct LevelNames {
  Path source;   // a mount's source, unescaped
  Path backing;  // a loop device's file, as sysfs names it
};
constexpr std::size_t levels = deepest + 1;
std::array<LevelNames, levels> level_names;

// How a read of /proc or /sys went: its text, empty where the file is
// absent, or nothing where it failed or filled the buffer (cut short).
std::optional<std::string_view> read_text(const char* file_name, char* buffer,
                                          std::size_t capacity) {
  const NativeFile file(retry_on_eintr([&] { return ::open(file_name, O_RDONLY | O_CLOEXEC); }));
  if (!file.is_open()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::string_view();
    return std::nullopt;
  }
  const std::int64_t n =
      read_full(std::span(reinterpret_cast<std::byte*>(buffer), capacity),
                [&](std::byte* data, std::size_t size) { return read_some(file, data, size); });
  if (n < 0 || static_cast<std::size_t>(n) == capacity) return std::nullopt;
  return std::string_view(buffer, static_cast<std::size_t>(n));
}

// Whether `path` exists; nothing where that cannot be told.
std::optional<bool> exists(const char* path) {
  if (::access(path, F_OK) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::nullopt;
}

// The mount table's fields escape a space, a tab, a line feed, a backslash
// and, in options, a comma as \ooo; in overlayfs's list of layers, a
// backslash escapes the ':' that separates them.  Copies `text` up to the
// first unescaped `stop` into `out`, undoing the octal escapes and, with
// `layer`, the others; returns the characters used, or nothing where the
// name is longer than `out` holds.
template <std::size_t capacity>
std::optional<std::size_t> unescape(std::string_view text, char stop, char (&out)[capacity],
                                    bool layer = false) {
  std::size_t length = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != stop; ++i) {
    if (length + 1 == capacity) return std::nullopt;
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

// The `index`th space-separated field of `line`.
std::string_view field(std::string_view line, std::size_t index) {
  for (; index > 0; --index) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return {};
    line.remove_prefix(space + 1);
  }
  return line.substr(0, line.find(' '));
}

// The mount table, read a window at a time, as it has no bound in size: a
// host of containers holds thousands of mounts.  A line longer than the
// window cannot be told.
char mount_window[std::size_t{1} << 16];

// A line found, none, no mount table at all (no /proc), or no answer.
enum class Found { line, none, no_table, unknown };

// Finds the line of /proc/self/mountinfo whose field `index` is `key`:
//   ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS
// and sets `line` to it, in mount_window, good until the next search.
Found find_mount(std::size_t index, std::string_view key, std::string_view& line) {
  const NativeFile table(
      retry_on_eintr([] { return ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC); }));
  if (!table.is_open()) return errno == ENOENT ? Found::no_table : Found::unknown;
  const std::span window(reinterpret_cast<std::byte*>(mount_window), sizeof mount_window);
  std::size_t held = 0;
  for (;;) {
    const std::int64_t n = read_full(window.subspan(held), [&](std::byte* data, std::size_t size) {
      return read_some(table, data, size);
    });
    if (n < 0) return Found::unknown;
    held += static_cast<std::size_t>(n);
    std::string_view text(mount_window, held);
    const bool last = held < window.size();
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      if (end == std::string_view::npos && !last) break;
      const std::string_view candidate = text.substr(0, end);
      if (field(candidate, index) == key) {
        line = candidate;
        return Found::line;
      }
      text.remove_prefix(std::min(text.size(), candidate.size() + 1));
    }
    if (last) return Found::none;
    if (text.size() == held) return Found::unknown;  // one line fills the window
    std::memmove(mount_window, text.data(), text.size());
    held = text.size();
  }
}

// The line of the mount that `fd` is on, by its mount ID, or, where `fd` is
// -1, of a mount of the file system `device`.
Found mount_of(int fd, std::uint64_t device, std::string_view& line) {
  char key[64];
  if (fd < 0) {
    std::snprintf(key, sizeof key, "%u:%u", ::major(device), ::minor(device));
    return find_mount(2, key, line);
  }
  // Out of the stack, which may be small; no call made here uses it again.
  static char fdinfo[1024];
  char name[64];
  std::snprintf(name, sizeof name, "/proc/self/fdinfo/%d", fd);
  const std::optional<std::string_view> info = read_text(name, fdinfo, sizeof fdinfo);
  if (!info) return Found::unknown;
  const std::size_t at = info->find("mnt_id:");
  if (at == std::string_view::npos) return info->empty() ? Found::no_table : Found::unknown;
  std::snprintf(key, sizeof key, "%ld", std::strtol(fdinfo + at + 7, nullptr, 10));
  return find_mount(0, key, line);
}

// The fields after " - ": TYPE SOURCE SUPER-OPTIONS.
std::string_view tail_of(std::string_view line) {
  const std::size_t separator = line.find(" - ");
  return separator == std::string_view::npos ? std::string_view() : line.substr(separator + 3);
}

// Names a view's layers are spelled in, used up before the next search of
// the mount table: describing a view calls nothing that describes another.
Path folder_name;
Path view_source;
Path layer_name;
char option_value[sizeof mount_window];

// Adds the device of the folder `path`; false where it is no folder that
// can be looked at.
bool add_folder(std::string_view path, Devices& shows) {
  if (path.size() >= path_capacity) return false;
  path.copy(folder_name, path.size());
  folder_name[path.size()] = '\0';
  struct stat info {};
  if (folder_name[0] != '/' || ::stat(folder_name, &info) != 0 || !S_ISDIR(info.st_mode)) {
    return false;
  }
  shows.add(static_cast<std::uint64_t>(info.st_dev));
  return true;
}

// What a view draws on, as far as it can be told.
enum class View { none, told, remote, unknown };

// What a view on the mount `tail` draws on: overlayfs's layers, or a FUSE
// file system's source where that is a local folder (bindfs and its kin).
// A FUSE file system of a file or a disk (fuse2fs, ntfs-3g) is no view: its
// source lies beneath it.  `remote` where the source names nothing here
// (sshfs's host:path, a program's name).
View add_view_sources(std::string_view tail, bool overlay, Devices& shows) {
  if (tail.empty()) return View::unknown;
  if (!overlay) {
    if (!unescape(field(tail, 1), '\0', view_source)) return View::unknown;
    if (add_folder(view_source, shows)) return View::told;
    struct stat info {};
    const bool image =
        ::stat(view_source, &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
    return image ? View::none : View::remote;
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
    if (!unescape(option.substr(equals + 1), '\0', option_value)) return View::unknown;
    std::string_view layers(option_value);
    while (!layers.empty()) {
      const std::optional<std::size_t> used = unescape(layers, ':', layer_name, true);
      if (!used || !add_folder(layer_name, shows)) return View::unknown;
      found = true;
      layers.remove_prefix(std::min(layers.size(), *used + 1));
    }
  }
  return found ? View::told : View::unknown;
}

// Adds what the view (overlayfs, FUSE) that `fd` is on draws on; any device
// where that cannot be told.
View describe_view(int fd, NameFacts& name) {
  struct statfs file_system {};
  if (::fstatfs(fd, &file_system) != 0) {
    name.shows.any = true;
    return View::unknown;
  }
  const auto type = static_cast<unsigned long>(file_system.f_type);
  const bool overlay = type == OVERLAYFS_SUPER_MAGIC;
  if (!overlay && type != FUSE_SUPER_MAGIC) return View::none;
  std::string_view line;
  const View view = mount_of(fd, 0, line) == Found::line
                        ? add_view_sources(tail_of(line), overlay, name.shows)
                        : View::unknown;
  if (view == View::unknown) name.shows.any = true;
  return view;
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

// What is beneath a file, gathered level by level, and whether all of it
// could be told.
class Gathering {
 public:
  explicit Gathering(Beneath& beneath) : beneath_(beneath) {}

  void add_disks_beneath_file(int fd, const NameFacts& name, int depth);
  bool add_disk(std::uint64_t device, int depth);
  std::uint64_t whole_disk_of(std::uint64_t device);
  NativeFile open_backing_file(std::uint64_t device, bool known, const NameFacts& identity,
                               NameFacts& backing, int depth);
  void unknown() { beneath_.unknown = true; }
  template <class Visit>
  void for_each_entry(const char* path, Visit visit);

 private:
  std::uint64_t device_in(const char* path);
  void add_backing_file(std::uint64_t device, int depth);
  void add_btrfs_devices(std::uint64_t device, int depth);
  void add_disks_beneath(int fd, std::uint64_t file_system, int depth);
  void add_mount_source(int fd, std::uint64_t file_system, int depth);

  Beneath& beneath_;
};

// The device number that the sysfs file `path` holds as MAJOR:MINOR, or 0.
std::uint64_t Gathering::device_in(const char* path) {
  char text[32];
  const std::optional<std::string_view> read = read_text(path, text, sizeof text);
  if (!read) unknown();
  return read ? device_number(*read) : 0;
}

std::uint64_t Gathering::whole_disk_of(std::uint64_t device) {
  SysfsPath folder;
  sysfs_folder(device, folder);
  char path[sizeof folder + 32];
  std::snprintf(path, sizeof path, "%s/partition", folder);
  const std::optional<bool> partition = exists(path);
  if (!partition) unknown();
  if (partition != true) return device;
  std::snprintf(path, sizeof path, "%s/../dev", folder);
  const std::uint64_t whole = device_in(path);
  if (whole == 0) unknown();
  return whole != 0 ? whole : device;
}

// Calls `visit(name)` for each entry of the folder `path` but . and ..;
// the folder's own buffer is on the stack, as `visit` may list another.
template <class Visit>
void Gathering::for_each_entry(const char* path, Visit visit) {
  const NativeFile folder(
      retry_on_eintr([&] { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!folder.is_open()) {
    if (errno != ENOENT && errno != ENOTDIR) unknown();
    return;
  }
  alignas(8) char entries[512];
  ssize_t n = 0;
  while ((n = ::getdents64(static_cast<int>(folder.get()), entries, sizeof entries)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      at += entry->d_reclen;
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        visit(entry->d_name);
    }
  }
  if (n < 0) unknown();
}

// The file behind the loop device `loop_fd`, as the kernel holds it: its
// device and inode, which stay true when its name is removed or was a
// view's.  False where it is no loop device or cannot be asked.
bool loop_identity(int loop_fd, NameFacts& backing) {
  loop_info64 loop{};
  if (::ioctl(loop_fd, LOOP_GET_STATUS64, &loop) != 0) return false;
  backing = {
      .kind = FileKind::regular, .device = loop.lo_device, .inode = loop.lo_inode, .shows = {}};
  backing.shows.add(backing.device);
  return true;
}

// The same for the loop device `device`, opened by the name sysfs gives it;
// false where it cannot be opened (an ordinary user).
bool loop_identity_of(std::uint64_t device, NameFacts& backing) {
  SysfsPath folder;
  sysfs_folder(device, folder);
  char path[sizeof folder + 32];
  std::snprintf(path, sizeof path, "%s/uevent", folder);
  // Out of the stack, which may be small; no call made here uses them again.
  static char uevent[512];
  static char node[sizeof uevent + 8];
  const std::optional<std::string_view> text = read_text(path, uevent, sizeof uevent);
  const std::size_t at = text ? text->find("DEVNAME=") : std::string_view::npos;
  if (at == std::string_view::npos) return false;
  const std::string_view name = text->substr(at + 8, text->find('\n', at) - at - 8);
  std::snprintf(node, sizeof node, "/dev/%.*s", static_cast<int>(name.size()), name.data());
  const NativeFile loop(
      retry_on_eintr([&] { return ::open(node, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
  struct stat info {};
  return loop.is_open() && ::fstat(static_cast<int>(loop.get()), &info) == 0 &&
         S_ISBLK(info.st_mode) && info.st_rdev == device &&
         loop_identity(static_cast<int>(loop.get()), backing);
}

// The path that the sysfs file `name` holds, its line feed taken off, in
// `path`; nothing where it cannot be read.
std::optional<std::string_view> read_path(const char* name, Path& path) {
  std::optional<std::string_view> text = read_text(name, path, path_capacity - 1);
  if (!text) return std::nullopt;
  while (text->ends_with('\n'))
    text->remove_suffix(1);
  path[text->size()] = '\0';
  return text;
}

// The path of the file behind the loop device `device`, as sysfs gives it,
// in the level's names; false where it is no loop device or cannot be read.
bool backing_file_of(std::uint64_t device, int depth) {
  SysfsPath folder;
  sysfs_folder(device, folder);
  char name[sizeof folder + 32];
  std::snprintf(name, sizeof name, "%s/loop/backing_file", folder);
  const std::optional<std::string_view> path =
      read_path(name, level_names[static_cast<std::size_t>(depth)].backing);
  return path && !path->empty();
}

// The name of the file behind a loop device, opened as sysfs gives it and
// described, where it is the file that `identity` (if known) says.  Seen
// through a view that draws on no local folder (sshfs), the file it shows
// cannot be told.
NativeFile Gathering::open_backing_file(std::uint64_t device, bool known, const NameFacts& identity,
                                        NameFacts& backing, int depth) {
  if (!backing_file_of(device, depth)) return {};
  const char* const name = level_names[static_cast<std::size_t>(depth)].backing;
  NativeFile file(
      retry_on_eintr([&] { return ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
  if (!file.is_open()) file = NativeFile(::open(name, O_PATH | O_CLOEXEC));
  const int fd = static_cast<int>(file.get());
  if (!file.is_open() || !name_facts(fd, backing) ||
      (known && (backing.device != identity.device || backing.inode != identity.inode))) {
    return {};
  }
  if (describe_view(fd, backing) == View::remote) unknown();
  if (backing.kind == FileKind::block_device)
    backing.whole_disk = whole_disk_of(backing.special_device);
  return file;
}

// Adds the disks beneath each file system that the file `name`, open as
// `fd` (or -1), may be on: its own, or those a view draws on.  Its own is
// found in the mount table by the mount `fd` is on, as a btrfs subvolume
// gives its files a device number that the table does not show.
void Gathering::add_disks_beneath_file(int fd, const NameFacts& name, int depth) {
  if (name.shows.any) unknown();
  for (std::size_t i = 0; i < name.shows.count; ++i) {
    const std::uint64_t device = name.shows.ids[i];
    add_disks_beneath(device == name.device ? fd : -1, device, depth);
  }
}

// Adds what a loop device `device` reads and writes: its file, by the name
// that shows it and by the kernel's identity, and the disks beneath it.
void Gathering::add_backing_file(std::uint64_t device, int depth) {
  SysfsPath folder;
  sysfs_folder(device, folder);
  char loop[sizeof folder + 8];
  std::snprintf(loop, sizeof loop, "%s/loop", folder);
  const std::optional<bool> is_loop = exists(loop);
  if (!is_loop) unknown();
  if (is_loop != true) return;
  NameFacts identity{};
  const bool known = loop_identity_of(device, identity);
  NameFacts backing{};
  const NativeFile file = open_backing_file(device, known, identity, backing, depth);
  if (file.is_open()) {
    beneath_.add(backing);
    if (backing.kind == FileKind::block_device) {
      add_disk(backing.special_device, depth + 1);
    } else {
      add_disks_beneath_file(static_cast<int>(file.get()), backing, depth + 1);
    }
  } else if (known) {
    beneath_.add(identity);
    add_disks_beneath_file(-1, identity, depth + 1);
  } else {
    unknown();
  }
}

// Adds `device` if it is a disk, with the disks it is made of (device-mapper,
// md) and, for a loop device, its file and the disks beneath that; false
// where it is no disk.
bool Gathering::add_disk(std::uint64_t device, int depth) {
  SysfsPath folder;
  sysfs_folder(device, folder);
  const std::optional<bool> disk = exists(folder);
  if (!disk) unknown();
  if (disk != true) return false;
  const std::uint64_t whole_disk = whole_disk_of(device);
  beneath_.add(Beneath::Disk{device, whole_disk});
  if (depth >= deepest) {
    unknown();
    return true;
  }

  // A partition is made of what its whole disk is made of.
  sysfs_folder(whole_disk, folder);
  char slaves[sizeof(SysfsPath) + 32];
  std::snprintf(slaves, sizeof slaves, "%s/slaves", folder);
  for_each_entry(slaves, [&](const char* name) {
    char dev[sizeof slaves + 256 + 8];
    std::snprintf(dev, sizeof dev, "%s/%s/dev", slaves, name);
    const std::uint64_t slave = device_in(dev);
    if (slave != 0) add_disk(slave, depth + 1);
  });
  add_backing_file(whole_disk, depth);
  return true;
}

// Adds every device of the btrfs that lives on `device`, as
// /sys/fs/btrfs/UUID/devices/ lists them: the mount table names one alone.
void Gathering::add_btrfs_devices(std::uint64_t device, int depth) {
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
      if (number == 0) return;
      if (count < found.size()) {
        found[count++] = number;
      } else {
        unknown();
      }
    });
    if (!holds) return;
    for (std::size_t i = 0; i < count; ++i) {
      if (found[i] != device) add_disk(found[i], depth);
    }
  });
}

// Adds what the mount table names as the source of the file system
// `file_system`, found by the mount of `fd` where that is not -1, which is
// no disk itself (btrfs, FUSE): a disk, with
// btrfs's other devices; or a file, which a FUSE file system of an image
// (fuse2fs, ntfs-3g, exfat-fuse) reads and writes, named as it was given:
// one named from another folder than this program's is not found.
void Gathering::add_mount_source(int fd, std::uint64_t file_system, int depth) {
  std::string_view line;
  const Found found = mount_of(fd, file_system, line);
  if (found == Found::unknown) unknown();
  if (found == Found::no_table) beneath_.without_mount_table = true;
  if (found != Found::line) return;
  const std::string_view tail = tail_of(line);
  const bool btrfs = field(tail, 0) == "btrfs";
  char* const source = level_names[static_cast<std::size_t>(depth)].source;
  if (!unescape(field(tail, 1), '\0', level_names[static_cast<std::size_t>(depth)].source)) {
    unknown();
    return;
  }
  const NativeFile file(::open(source, O_PATH | O_CLOEXEC));
  NameFacts name{};
  if (!file.is_open() || !name_facts(static_cast<int>(file.get()), name)) return;
  if (name.kind == FileKind::block_device) {
    add_disk(name.special_device, depth);
    if (btrfs) add_btrfs_devices(name.special_device, depth);
  } else if (name.kind == FileKind::regular && depth < deepest) {
    describe_view(static_cast<int>(file.get()), name);
    beneath_.add(name);
    add_disks_beneath_file(static_cast<int>(file.get()), name, depth + 1);
  } else if (name.kind == FileKind::regular) {
    unknown();
  }
}

// Adds the disks that the file system `file_system`, which holds `fd` (or,
// where `fd` is -1, a file of it), lives on: its own device where that is a
// disk, else what the mount table names as its source.
void Gathering::add_disks_beneath(int fd, std::uint64_t file_system, int depth) {
  if (!add_disk(file_system, depth)) add_mount_source(fd, file_system, depth);
}

// Whether the loop device `name` of /sys/block is in use.  Claimed alone
// where it can be opened (root); else as sysfs and the mount table tell: a
// holder, a partition, or a mount of it.
bool loop_in_use(const char* name, Gathering& gathering) {
  char node[300];
  std::snprintf(node, sizeof node, "/dev/%s", name);
  const NativeFile claimed(retry_on_eintr(
      [&] { return ::open(node, O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
  if (claimed.is_open()) return false;
  if (errno == EBUSY) return true;
  bool held = false;
  char folder[300];
  std::snprintf(folder, sizeof folder, "/sys/block/%s/holders", name);
  gathering.for_each_entry(folder, [&](const char*) { held = true; });
  std::snprintf(folder, sizeof folder, "/sys/block/%s", name);
  gathering.for_each_entry(folder, [&](const char* entry) {
    held = held || std::strncmp(entry, name, std::strlen(name)) == 0;  // a partition
  });
  std::snprintf(folder, sizeof folder, "/sys/block/%s/dev", name);
  char text[32];
  const std::optional<std::string_view> number = read_text(folder, text, sizeof text);
  if (!number) return true;
  std::string_view line;
  const std::string_view key = number->substr(0, number->find('\n'));
  const Found found = key.empty() ? Found::none : find_mount(2, key, line);
  return held || found == Found::line || found == Found::unknown;
}

}  // namespace

bool loop_over_in_use(std::uint64_t device, std::uint64_t inode) {
  // Out of the stack, which may be small.
  static Beneath unused;
  static Path named;
  unused.unknown = false;
  Gathering gathering(unused);
  bool in_use = false;
  gathering.for_each_entry("/sys/block", [&](const char* name) {
    if (in_use || std::strncmp(name, "loop", 4) != 0) return;
    char path[300];
    std::snprintf(path, sizeof path, "/sys/block/%s/loop", name);
    const std::optional<bool> set_up = exists(path);
    if (!set_up) gathering.unknown();
    if (set_up != true) return;  // no file set up
    // The file as the loop device holds it, or by the name sysfs gives it.
    NameFacts backing{};
    std::snprintf(path, sizeof path, "/dev/%s", name);
    const NativeFile loop(
        retry_on_eintr([&] { return ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
    if (!loop.is_open() || !loop_identity(static_cast<int>(loop.get()), backing)) {
      std::snprintf(path, sizeof path, "/sys/block/%s/loop/backing_file", name);
      if (!read_path(path, named)) {
        gathering.unknown();
        return;
      }
      struct stat info {};
      if (::stat(named, &info) != 0) return;  // its name is gone: told by the kernel alone
      backing.device = static_cast<std::uint64_t>(info.st_dev);
      backing.inode = static_cast<std::uint64_t>(info.st_ino);
    }
    if (backing.device == device && backing.inode == inode) in_use = loop_in_use(name, gathering);
  });
  return in_use || unused.unknown;
}

void add_linux_facts(int fd, FileFacts& facts) {
  NameFacts& name = facts.names[0];
  Gathering gathering(facts.beneath);
  describe_view(fd, name);
  if (name.kind == FileKind::regular || name.kind == FileKind::folder) {
    gathering.add_disks_beneath_file(fd, name, 0);
    return;
  }
  if (name.kind != FileKind::block_device) return;
  name.whole_disk = gathering.whole_disk_of(name.special_device);

  // A loop device: its file follows it, and that file's own where it is a
  // loop device too, down to the last, with the disks beneath the last.
  NativeFile held;
  int loop_fd = fd;
  for (;;) {
    const NameFacts& loop = facts.names[facts.count - 1];
    if (loop.kind != FileKind::block_device) break;
    NameFacts identity{};
    const bool known = loop_identity(loop_fd, identity);
    NameFacts backing{};
    NativeFile file =
        gathering.open_backing_file(loop.whole_disk, known, identity, backing, deepest);
    if (!file.is_open() && !known) break;  // no loop device, or one that cannot be asked
    if (facts.count == FileFacts::depth) {
      gathering.unknown();
      break;
    }
    if (!file.is_open()) {
      facts.names[facts.count++] = identity;
      gathering.add_disks_beneath_file(-1, identity, 0);
      break;
    }
    facts.names[facts.count++] = backing;
    if (backing.kind == FileKind::regular) {
      gathering.add_disks_beneath_file(static_cast<int>(file.get()), backing, 0);
    }
    held = std::move(file);
    loop_fd = static_cast<int>(held.get());
  }
}

}  // namespace sorvane
