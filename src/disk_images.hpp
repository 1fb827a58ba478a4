// SPDX-License-Identifier: MIT
// What the first bytes of a file show of a disk: the structures that start
// the file systems, volumes and partition tables that a disk image holds,
// each with the fields around its magic value that make it one, at the
// places where their own tools put them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sorvane {

// The bytes from the start that the structures lie in: a btrfs superblock
// at 64 KiB is the furthest.
inline constexpr std::int64_t disk_signature_span = 65536 + 148;

// `head`: the first bytes of a file, up to disk_signature_span of them.
// Where the last byte of the first structure found lies, plus one, or 0:
// ext2/3/4, xfs, btrfs, f2fs, NTFS, FAT12/16/32, exFAT, UDF, squashfs,
// LUKS, Linux swap, LVM2, GPT, or an MBR with a valid partition table.
std::int64_t disk_image_end(std::span<const std::byte> head);

}  // namespace sorvane
