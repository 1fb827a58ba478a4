// SPDX-License-Identifier: MIT
#include "signatures.hpp"

#include "structure.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace sorvane {

namespace {

constexpr Layout original_layout{2056, 8};
constexpr Layout mode2_layout{2336, 8};
static_assert(mode2_layout.at(16 * 2048 + 132) == signature_span);

// Sector 16: ISO 9660's first volume descriptor, primary or
// supplementary, with a logical block size of 2048 and a volume space size
// told alike in both byte orders; or a CD-i disc label.  The end of what was
// read, or 0.
std::int64_t volume_descriptor(const Structure& s) {
  const auto type = s.byte(0);
  const bool holds = (type == 1U || type == 2U) && s.holds(1, "CD001") && s.byte(6) == 1U &&
                     s.both_orders(128, 2) == 2048U && s.both_orders(80, 4).value_or(0) > 0;
  return holds ? s.end(132) : 0;
}
std::int64_t cdi_label(const Structure& s) {
  return s.byte(0) == 1U && s.holds(1, "CD-I ") && s.byte(6) == 1U ? s.end(7) : 0;
}

// Byte 1,024: an HFS master directory block, with its allocation block
// size, its count of blocks, the free ones among them, and a volume name of
// 1 to 27 bytes; or an HFS+ (version 4) or HFSX (version 5) volume header
// with its block size.
std::int64_t hfs_master_directory_block(const Structure& s) {
  const auto block_size = s.number(20, 4);
  const auto blocks = s.number(18, 2);
  const auto free_blocks = s.number(34, 2);
  const auto name_length = s.byte(36);
  const bool holds = s.holds(0, "BD") && block_size && *block_size > 0 && *block_size % 512 == 0 &&
                     blocks && *blocks > 0 && free_blocks && *free_blocks <= *blocks &&
                     name_length && *name_length >= 1 && *name_length <= 27;
  return holds ? s.end(37) : 0;
}
std::int64_t hfs_plus_volume_header(const Structure& s) {
  const auto version = s.number(2, 2);
  const auto block_size = s.number(40, 4);
  const bool holds = ((s.holds(0, "H+") && version == 4U) || (s.holds(0, "HX") && version == 5U)) &&
                     power_of_two_within(block_size, 512, UINT32_MAX);
  return holds ? s.end(44) : 0;
}

// Sector 0: an Apple partition map's driver descriptor, with its block
// size, and the map's first entry one block, or 512 bytes, after it.  Calls
// `entry` with each entry of the map that the head holds, up to the first
// that is not one.
template <class Entry>
std::int64_t apple_partition_map(std::span<const std::byte> head, Layout layout, Entry entry) {
  const Structure descriptor(head, layout, 0);
  const auto block_size = descriptor.number(2, 2);
  if (!descriptor.holds(0, "ER") || !power_of_two_within(block_size, 512, UINT32_MAX)) return 0;
  for (const std::int64_t first : {std::int64_t{*block_size}, std::int64_t{512}}) {
    const Structure map(head, layout, first);
    if (!map.holds(0, "PM") || map.number(2, 2) != 0U) continue;
    for (std::int64_t at = first;; at += first) {
      const Structure next(head, layout, at);
      if (!next.holds(0, "PM")) break;
      entry(next);
    }
    return map.end(4);
  }
  return 0;
}

// The end of the furthest structure that shows a disc through `layout`, or 0.
std::int64_t sector_16_shows_a_disc(std::span<const std::byte> head, Layout layout) {
  const Structure sector_16(head, layout, std::int64_t{16} * 2048);
  return std::max(volume_descriptor(sector_16), cdi_label(sector_16));
}

std::int64_t shows_a_disc(std::span<const std::byte> head, Layout layout) {
  const Structure volume_header(head, layout, 1024);
  return std::max({sector_16_shows_a_disc(head, layout), hfs_master_directory_block(volume_header),
                   hfs_plus_volume_header(volume_header),
                   apple_partition_map(head, layout, [](const Structure&) {})});
}

// A raw data sector: the sync pattern, a header, and mode 1 or 2.
bool raw_sector(std::span<const std::byte> head) {
  constexpr std::string_view sync("\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00", 12);
  if (head.size() < 16 || std::memcmp(head.data(), sync.data(), sync.size()) != 0) return false;
  const auto mode = std::to_integer<int>(head[15]);
  return mode == 1 || mode == 2;
}

}  // namespace

Signature signature_of(std::span<const std::byte> head) {
  if (raw_sector(head)) return {ImageFormat::raw_2352, 16};
  // Sector 0 lies 8 bytes in both in an original and in a 2336-byte image:
  // sector 16 tells them apart.
  if (const std::int64_t end = sector_16_shows_a_disc(head, mode2_layout);
      end > 0 && sector_16_shows_a_disc(head, original_layout) == 0) {
    return {ImageFormat::mode2_2336, end};
  }
  if (const std::int64_t end = shows_a_disc(head, original_layout)) {
    return {ImageFormat::original, end};
  }
  if (const std::int64_t end = shows_a_disc(head, plain_layout)) return {ImageFormat::plain, end};
  return {};
}

std::int64_t disc_size_of_original(std::span<const std::byte> head) {
  std::int64_t size = 0;
  const auto at_least = [&size](std::optional<std::uint32_t> count, std::int64_t unit,
                                std::int64_t more = 0) {
    if (count) size = std::max(size, std::int64_t{*count} * unit + more);
  };
  const Structure sector_16(head, original_layout, std::int64_t{16} * 2048);
  if (volume_descriptor(sector_16) > 0) at_least(sector_16.both_orders(80, 4), 2048);
  // HFS: its allocation blocks from the first one's 512-byte block on, then
  // the copy of the master directory block and the last block of the volume.
  const Structure volume_header(head, original_layout, 1024);
  if (hfs_master_directory_block(volume_header) > 0) {
    const auto first_block = volume_header.number(28, 2);
    const auto block_size = volume_header.number(20, 4);
    if (first_block && block_size)
      at_least(volume_header.number(18, 2), *block_size, std::int64_t{*first_block} * 512 + 1024);
  }
  if (hfs_plus_volume_header(volume_header) > 0) {
    if (const auto block_size = volume_header.number(40, 4))
      at_least(volume_header.number(44, 4), *block_size);
  }
  const Structure descriptor(head, original_layout, 0);
  const auto map_block = descriptor.number(2, 2);
  apple_partition_map(head, original_layout, [&](const Structure& entry) {
    const auto start = entry.number(8, 4);
    if (start && map_block) {
      at_least(entry.number(12, 4), *map_block, std::int64_t{*start} * *map_block);
    }
  });
  return size;
}

}  // namespace sorvane
