// SPDX-License-Identifier: MIT
#include "disk_images.hpp"

#include "structure.hpp"

#include <initializer_list>

namespace sorvane {

namespace {

// Each reads the structure at the start of the head, its numbers
// little-endian unless read as big-endian, and returns its end, or 0.
std::int64_t ext(const Structure& h) {
  constexpr std::int64_t block = 1024;
  const bool holds = h.little(block + 56, 2) == 0xef53U && h.little(block + 24, 4) <= 6U &&
                     h.little(block, 4).value_or(0) > 0;
  return holds ? block + 58 : 0;
}
std::int64_t xfs(const Structure& h) {
  return h.holds(0, "XFSB") && power_of_two_within(h.number(4, 4), 512, 65536) ? 8 : 0;
}
std::int64_t btrfs(const Structure& h) {
  constexpr std::int64_t block = 65536;
  return h.holds(block + 64, "_BHRfS_M") &&
                 power_of_two_within(h.little(block + 144, 4), 512, 65536)
             ? block + 148
             : 0;
}
std::int64_t f2fs(const Structure& h) {
  const auto log_sector_size = h.little(1024 + 8, 4);
  return h.little(1024, 4) == 0xf2f52010U && log_sector_size >= 9U && log_sector_size <= 12U
             ? 1024 + 12
             : 0;
}

bool boot_sector(const Structure& h) {
  return h.little(510, 2) == 0xaa55U;
}
std::int64_t ntfs(const Structure& h) {
  return boot_sector(h) && h.holds(3, "NTFS    ") && power_of_two_within(h.little(11, 2), 256, 4096)
             ? 512
             : 0;
}
std::int64_t exfat(const Structure& h) {
  return boot_sector(h) && h.holds(3, "EXFAT   ") ? 512 : 0;
}
// A FAT boot sector: its BIOS parameter block, with a media byte, and the
// type its formatter writes.
std::int64_t fat(const Structure& h) {
  const auto media = h.little(21, 1);
  const auto fats = h.little(16, 1);
  const bool parameters = power_of_two_within(h.little(11, 2), 512, 4096) &&
                          power_of_two_within(h.little(13, 1), 1, 128) &&
                          h.little(14, 2).value_or(0) > 0 && (fats == 1U || fats == 2U) && media &&
                          (*media == 0xf0 || *media >= 0xf8);
  const bool type = h.holds(54, "FAT12   ") || h.holds(54, "FAT16   ") || h.holds(54, "FAT     ") ||
                    h.holds(82, "FAT32   ");
  return boot_sector(h) && parameters && type ? 512 : 0;
}
// UDF's volume recognition sequence from 32 KiB on: "BEA01", then "NSR02"
// or "NSR03" in a descriptor after it.
std::int64_t udf(const Structure& h) {
  bool begun = false;
  for (std::int64_t at = 32768; at + 7 <= 65536; at += 2048) {
    if (h.little(at, 1) != 0U || h.little(at + 6, 1) != 1U) return 0;
    if (h.holds(at + 1, "BEA01")) begun = true;
    if (begun && (h.holds(at + 1, "NSR02") || h.holds(at + 1, "NSR03"))) return at + 7;
  }
  return 0;
}
std::int64_t squashfs(const Structure& h) {
  const auto block_log = h.little(22, 2);
  return h.holds(0, "hsqs") && block_log >= 12U && block_log <= 20U ? 24 : 0;
}
std::int64_t luks(const Structure& h) {
  const auto version = h.number(6, 2);
  return h.holds(0, "LUKS\xba\xbe") && (version == 1U || version == 2U) ? 8 : 0;
}
// Linux swap's signature ends its first page, of whatever size.
std::int64_t swap(const Structure& h) {
  for (const std::int64_t page : {4096, 8192, 16384, 32768, 65536}) {
    if (h.holds(page - 10, "SWAPSPACE2") || h.holds(page - 10, "SWAP-SPACE")) return page;
  }
  return 0;
}
std::int64_t lvm2(const Structure& h) {
  for (const std::int64_t sector : {0, 512, 1024, 1536}) {
    if (h.holds(sector, "LABELONE") && h.holds(sector + 24, "LVM2 001")) return sector + 32;
  }
  return 0;
}
// A GPT header at the second sector of 512 or of 4,096 bytes.
std::int64_t gpt(const Structure& h) {
  for (const std::int64_t sector : {512, 4096}) {
    if (h.holds(sector, "EFI PART") && h.little(sector + 8, 4) == 0x00010000U &&
        h.little(sector + 12, 4).value_or(0) >= 92) {
      return sector + 16;
    }
  }
  return 0;
}
// An MBR whose four entries each say active or not, one of them at least
// a partition with a start and a length.
std::int64_t mbr(const Structure& h) {
  if (!boot_sector(h)) return 0;
  bool partition = false;
  for (std::int64_t entry = 446; entry < 510; entry += 16) {
    const auto status = h.little(entry, 1);
    if (status != 0U && status != 0x80U) return 0;
    partition = partition ||
                (h.little(entry + 4, 1).value_or(0) != 0 &&
                 h.little(entry + 8, 4).value_or(0) > 0 && h.little(entry + 12, 4).value_or(0) > 0);
  }
  return partition ? 512 : 0;
}

}  // namespace

std::int64_t disk_image_end(std::span<const std::byte> head) {
  const Structure fields(head, plain_layout, 0);
  for (auto* shows :
       {ext, xfs, btrfs, f2fs, ntfs, exfat, fat, udf, squashfs, luks, swap, lvm2, gpt, mbr}) {
    if (const std::int64_t end = shows(fields)) return end;
  }
  return 0;
}

}  // namespace sorvane
