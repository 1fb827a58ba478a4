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

void Beneath::add(Disk disk) {
  auto* const end = disks.begin() + static_cast<std::ptrdiff_t>(disk_count);
  if (std::any_of(disks.begin(), end, [&](const Disk& d) { return d.device == disk.device; }))
    return;
  if (disk_count == capacity) {
    unknown = true;
    return;
  }
  disks[disk_count++] = disk;
}

void Beneath::add(const NameFacts& file) {
  auto* const end = files.begin() + static_cast<std::ptrdiff_t>(file_count);
  if (std::any_of(files.begin(), end, [&](const NameFacts& f) {
        return f.device == file.device && f.inode == file.inode && f.kind == file.kind;
      })) {
    return;
  }
  if (file_count == capacity) {
    unknown = true;
    return;
  }
  files[file_count++] = file;
}

namespace {

bool same_name(const NameFacts& a, const NameFacts& b) {
  if (a.device == b.device && a.inode == b.inode) return true;
  if (a.kind == FileKind::block_device && b.kind == FileKind::block_device &&
      a.special_device == b.special_device) {
    return true;
  }
  // A view shows another file system's file, inode number included, on a
  // device of its own.  A btrfs snapshot or a `cp -p` copy on another volume
  // shows the same number: only a view over the other name's file system
  // counts.  Where a view's source cannot be told, its size and time must
  // match too, though a view's cache may show them a moment out of date.
  if (a.kind != FileKind::regular || b.kind != FileKind::regular || a.inode != b.inode ||
      !a.shows.overlaps(b.shows)) {
    return false;
  }
  return (!a.shows.any && !b.shows.any) || (a.size == b.size && a.modified_ns == b.modified_ns);
}

bool on_disk(const NameFacts& name, const Beneath::Disk& disk) {
  return name.kind == FileKind::block_device &&
         (name.special_device == disk.device || name.special_device == disk.whole_disk ||
          name.whole_disk == disk.device);
}

}  // namespace

bool may_be_same_file(const FileFacts& a, const FileFacts& b) {
  return std::any_of(a.chain().begin(), a.chain().end(), [&](const NameFacts& x) {
    return std::any_of(b.chain().begin(), b.chain().end(),
                       [&](const NameFacts& y) { return same_name(x, y); });
  });
}

bool lies_beneath(const FileFacts& file, const FileFacts& other) {
  const std::span disks(other.beneath.disks.data(), other.beneath.disk_count);
  const std::span files(other.beneath.files.data(), other.beneath.file_count);
  return std::any_of(file.chain().begin(), file.chain().end(), [&](const NameFacts& name) {
    return std::any_of(disks.begin(), disks.end(),
                       [&](const Beneath::Disk& disk) { return on_disk(name, disk); }) ||
           std::any_of(files.begin(), files.end(),
                       [&](const NameFacts& backing) { return same_name(name, backing); });
  });
}

}  // namespace sorvane
