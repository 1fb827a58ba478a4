// SPDX-License-Identifier: MIT
#include "signatures.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

namespace sorvane {

namespace {

// Where a layout puts the byte that a plain image holds at `offset`: its
// sectors of 2048 bytes of data, each `prefix` bytes into a slot of `stride`.
struct Layout {
  std::int64_t stride;
  std::int64_t prefix;

  constexpr std::int64_t at(std::int64_t offset) const {
    return offset / 2048 * stride + prefix + offset % 2048;
  }
};

constexpr Layout original_layout{2056, 8};
constexpr Layout plain_layout{2048, 0};
constexpr Layout mode2_layout{2336, 8};
static_assert(mode2_layout.at(16 * 2048 + 7) == signature_span);

// The head of an image read through a layout, at a structure's plain place.
class Structure {
 public:
  Structure(std::span<const std::byte> head, Layout layout, std::int64_t place)
      : head_(head), layout_(layout), place_(place) {}

  std::optional<std::uint32_t> byte(std::int64_t field) const {
    const std::int64_t at = layout_.at(place_ + field);
    if (at >= static_cast<std::int64_t>(head_.size())) return std::nullopt;
    return std::to_integer<std::uint32_t>(head_[static_cast<std::size_t>(at)]);
  }
  // Big-endian, as every structure here stores its numbers.
  std::optional<std::uint32_t> number(std::int64_t field, int size) const {
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
      const auto next = byte(field + i);
      if (!next) return std::nullopt;
      value = value << 8 | *next;
    }
    return value;
  }
  bool holds(std::int64_t field, std::string_view text) const {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (byte(field + static_cast<std::int64_t>(i)) != static_cast<unsigned char>(text[i]))
        return false;
    }
    return true;
  }

 private:
  std::span<const std::byte> head_;
  Layout layout_;
  std::int64_t place_;
};

constexpr bool power_of_two_from_512(std::uint32_t size) {
  return size >= 512 && (size & (size - 1)) == 0;
}

// Sector 16: ISO 9660's first volume descriptor (boot record, primary,
// supplementary or partition), or a CD-i disc label.
bool volume_descriptor(const Structure& s) {
  const auto type = s.byte(0);
  return type && *type <= 3 && s.holds(1, "CD001") && s.byte(6) == 1U;
}
bool cdi_label(const Structure& s) {
  return s.byte(0) == 1U && s.holds(1, "CD-I ") && s.byte(6) == 1U;
}

// Byte 1,024: an HFS master directory block, with its allocation block
// size, its count of blocks, the free ones among them, and a volume name of
// 1 to 27 bytes; or an HFS+ (version 4) or HFSX (version 5) volume header
// with its block size.
bool hfs_master_directory_block(const Structure& s) {
  const auto block_size = s.number(20, 4);
  const auto blocks = s.number(18, 2);
  const auto free_blocks = s.number(34, 2);
  const auto name_length = s.byte(36);
  return s.holds(0, "BD") && block_size && *block_size > 0 && *block_size % 512 == 0 && blocks &&
         *blocks > 0 && free_blocks && *free_blocks <= *blocks && name_length &&
         *name_length >= 1 && *name_length <= 27;
}
bool hfs_plus_volume_header(const Structure& s) {
  const auto version = s.number(2, 2);
  const auto block_size = s.number(40, 4);
  return ((s.holds(0, "H+") && version == 4U) || (s.holds(0, "HX") && version == 5U)) &&
         block_size && power_of_two_from_512(*block_size);
}

// Sector 0: an Apple partition map's driver descriptor, with its block
// size, and the map's first entry one block, or 512 bytes, after it.
bool apple_partition_map(std::span<const std::byte> head, Layout layout) {
  const Structure descriptor(head, layout, 0);
  const auto block_size = descriptor.number(2, 2);
  if (!descriptor.holds(0, "ER") || !block_size || !power_of_two_from_512(*block_size))
    return false;
  const std::int64_t entries[] = {*block_size, 512};
  return std::any_of(std::begin(entries), std::end(entries), [&](std::int64_t entry) {
    const Structure map(head, layout, entry);
    return map.holds(0, "PM") && map.number(2, 2) == 0U;
  });
}

bool sector_16_shows_a_disc(std::span<const std::byte> head, Layout layout) {
  const Structure sector_16(head, layout, std::int64_t{16} * 2048);
  return volume_descriptor(sector_16) || cdi_label(sector_16);
}

bool shows_a_disc(std::span<const std::byte> head, Layout layout) {
  const Structure volume_header(head, layout, 1024);
  return sector_16_shows_a_disc(head, layout) || hfs_master_directory_block(volume_header) ||
         hfs_plus_volume_header(volume_header) || apple_partition_map(head, layout);
}

// A raw data sector: the sync pattern, a header, and mode 1 or 2.
bool raw_sector(std::span<const std::byte> head) {
  constexpr std::string_view sync("\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00", 12);
  if (head.size() < 16 || std::memcmp(head.data(), sync.data(), sync.size()) != 0) return false;
  const auto mode = std::to_integer<int>(head[15]);
  return mode == 1 || mode == 2;
}

}  // namespace

ImageFormat image_format(std::span<const std::byte> head) {
  if (raw_sector(head)) return ImageFormat::raw_2352;
  // Sector 0 lies 8 bytes in both in an original and in a 2336-byte image:
  // sector 16 tells them apart.
  if (sector_16_shows_a_disc(head, mode2_layout) &&
      !sector_16_shows_a_disc(head, original_layout)) {
    return ImageFormat::mode2_2336;
  }
  if (shows_a_disc(head, original_layout)) return ImageFormat::original;
  if (shows_a_disc(head, plain_layout)) return ImageFormat::plain;
  return ImageFormat::unknown;
}

}  // namespace sorvane
