// SPDX-License-Identifier: MIT
// File identity: whether two open files may be one file's bytes under two
// names, decided over facts gathered once per open file, so that the rules
// can be tried on any facts without the files themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sorvane {

enum class FileKind { regular, block_device, character_device, other };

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

// What the system says of one name of a file.
struct FileName {
  FileKind kind = FileKind::other;
  std::uint64_t device = 0;  // of the file system that holds it
  std::uint64_t inode = 0;
  std::uint64_t special_device = 0;  // the device a device node stands for
  std::int64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  Devices shows;
};

// An open file: its own name first, then for a loop device the file it
// reads and writes, and that file's own backing file if it is a loop device
// too, down to the last.
struct FileFacts {
  static constexpr std::size_t depth = 8;
  std::array<FileName, depth> names{};
  std::size_t count = 0;
  bool terminal = false;

  std::span<const FileName> chain() const { return {names.data(), count}; }
  const FileName& file() const { return names[0]; }
};

// True where `a` and `b` may reach the same bytes: one inode, one device
// node, a loop device over the other file or over the same file as the other,
// or a view that shows the other file with its inode number, size and time.
bool may_be_same_file(const FileFacts& a, const FileFacts& b);

// Where an existing destination and the source are compared before the
// destination is emptied: `count` small blocks spread evenly over the bytes
// that both hold.
inline constexpr std::int64_t sample_count = 16;
inline constexpr std::int64_t sample_size = 256;
std::int64_t sample_offset(std::int64_t index, std::int64_t common_size);

}  // namespace sorvane
