// SPDX-License-Identifier: MIT
// File identity: whether two open files may be one file's bytes under two
// names, and whether one of them lies beneath the other's file system,
// decided over facts gathered once per open file, so that the rules can be
// tried on any facts without the files themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace sorvane {

enum class FileKind { regular, block_device, character_device, folder, other };

// What a character device does with the bytes written to it: shows them
// (a terminal, a console), takes any stream (the null device, /dev/full),
// or anything else (on Windows a serial or parallel port or a printer, or a
// file name that Windows maps to a device).
enum class CharacterDevice { none, terminal, sink, other };

// The devices whose files a name may show: its own device for an ordinary
// file system; the devices of the layers or the folder that a view
// (overlayfs, a FUSE mirror) draws on; or any device, where that cannot be told.
struct Devices {
  static constexpr std::size_t capacity = 8;
  bool any = false;
  std::size_t count = 0;
  std::array<std::uint64_t, capacity> ids{};

  void add(std::uint64_t id);  // beyond capacity, it becomes `any`
  bool overlaps(const Devices& other) const;
};

// `count` units of `unit_ns` nanoseconds and `more_ns` (under a second)
// more, held at the limits of the type past them: a time past 2262 is
// still a time, not an overflow.
constexpr std::int64_t nanoseconds_from(std::int64_t count, std::int64_t unit_ns,
                                        std::int64_t more_ns = 0) {
  constexpr std::int64_t second = 1'000'000'000;
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  if (count > (highest - second) / unit_ns) return highest;
  if (count < (lowest + second) / unit_ns) return lowest;
  return count * unit_ns + more_ns;
}

// What the system says of one name of a file.
struct NameFacts {
  FileKind kind = FileKind::other;
  std::uint64_t device = 0;  // of the file system that holds it
  std::uint64_t inode = 0;
  std::uint64_t special_device = 0;  // the device a device node stands for
  std::uint64_t whole_disk = 0;      // for a partition its disk's number, else special_device
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;  // since 1970
  std::int64_t changed_ns = 0;   // the inode's, which no program can set back
  Devices shows;
};

// Whether a name holds bytes that writing over it would lose: a disk, or a
// regular file that is not empty.
inline bool holds_bytes(const NameFacts& name) {
  return name.kind == FileKind::block_device || (name.kind == FileKind::regular && name.size > 0);
}

// What the file system that holds a file lives on, as far as the system
// tells: its disks, each with the whole disk it is a part of, and the files
// behind the loop devices among them, each as the name it was set up by
// shows it (a view's name, with what the view draws on) or as the kernel
// holds it, and the image files that FUSE file systems read.  `unknown`
// where not all of it could be told: a read that failed, a bound reached;
// `without_mount_table` where the system has none to tell (no /proc).
struct Beneath {
  struct Disk {
    std::uint64_t device;
    std::uint64_t whole_disk;
  };
  static constexpr std::size_t capacity = 32;
  bool unknown = false;
  bool without_mount_table = false;
  std::array<Disk, capacity> disks{};
  std::size_t disk_count = 0;
  std::array<NameFacts, capacity> files{};
  std::size_t file_count = 0;

  void add(Disk disk);  // beyond capacity, the rest is unknown
  void add(const NameFacts& file);
};

// An open file: its own name first, then for a loop device the file it
// reads and writes, and that file's own backing file if it is a loop device
// too, down to the last; past `depth` names, what is beneath is unknown.
struct FileFacts {
  static constexpr std::size_t depth = 8;
  std::array<NameFacts, depth> names{};
  std::size_t count = 0;
  CharacterDevice character_device = CharacterDevice::none;
  Beneath beneath;

  std::span<const NameFacts> chain() const { return {names.data(), count}; }
  const NameFacts& file() const { return names[0]; }
};

// True where `a` and `b` may reach the same bytes: one inode, one device
// node, a loop device over the other file or over the same file as the
// other, or a view that shows the other file.
bool may_be_same_file(const FileFacts& a, const FileFacts& b);

// True where `file` is one of the disks or loop files that `other`'s file
// system lives on, that disk's whole disk or one of its partitions, or a
// name of such a file as may_be_same_file ties names: a write to it lands
// on the disk that holds `other`.
bool lies_beneath(const FileFacts& file, const FileFacts& other);

}  // namespace sorvane
