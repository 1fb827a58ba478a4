// SPDX-License-Identifier: MIT
#include "identity.hpp"

#include <algorithm>

namespace sorvane {

void Devices::add(std::uint64_t id) {
  if (std::find(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(count), id) !=
      ids.begin() + static_cast<std::ptrdiff_t>(count)) {
    return;
  }
  if (count == capacity) {
    any = true;
    return;
  }
  ids[count++] = id;
}

bool Devices::overlaps(const Devices& other) const {
  if ((any && (other.any || other.count > 0)) || (other.any && count > 0)) return true;
  const auto* const end = ids.begin() + static_cast<std::ptrdiff_t>(count);
  return std::any_of(ids.begin(), end, [&](std::uint64_t id) {
    const auto* const other_end = other.ids.begin() + static_cast<std::ptrdiff_t>(other.count);
    return std::find(other.ids.begin(), other_end, id) != other_end;
  });
}

namespace {

bool same_name(const FileName& a, const FileName& b) {
  if (a.device == b.device && a.inode == b.inode) return true;
  if (a.kind == FileKind::block_device && b.kind == FileKind::block_device &&
      a.special_device == b.special_device) {
    return true;
  }
  // A view shows another file system's file, inode number, size and time
  // included, on a device of its own.  A btrfs snapshot or a `cp -p` copy on
  // another volume shows them too: only a view over the other name's file
  // system counts.
  return a.kind == FileKind::regular && b.kind == FileKind::regular && a.inode == b.inode &&
         a.size == b.size && a.modified_seconds == b.modified_seconds &&
         a.modified_nanoseconds == b.modified_nanoseconds && a.shows.overlaps(b.shows);
}

}  // namespace

bool may_be_same_file(const FileFacts& a, const FileFacts& b) {
  return std::any_of(a.chain().begin(), a.chain().end(), [&](const FileName& x) {
    return std::any_of(b.chain().begin(), b.chain().end(),
                       [&](const FileName& y) { return same_name(x, y); });
  });
}

std::int64_t sample_offset(std::int64_t index, std::int64_t common_size) {
  const std::int64_t span = std::max<std::int64_t>(common_size - sample_size, 0);
  return span * index / (sample_count - 1);
}

}  // namespace sorvane
