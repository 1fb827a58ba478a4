// SPDX-License-Identifier: MIT
// Fields of an on-disk structure read from a file's first bytes: at the
// structure's place in a plain image, or through the layout of an image
// that stores its 2048-byte sectors with bytes of its own around them.
// Each read that falls past the bytes read gives nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace sorvane {

// Where a layout puts the byte that a plain image holds at `offset`: its
// sectors of 2048 bytes of data, each `prefix` bytes into a slot of `stride`.
struct Layout {
  std::int64_t stride;
  std::int64_t prefix;

  constexpr std::int64_t at(std::int64_t offset) const {
    return offset / 2048 * stride + prefix + offset % 2048;
  }
};

inline constexpr Layout plain_layout{2048, 0};

class Structure {
 public:
  Structure(std::span<const std::byte> head, Layout layout, std::int64_t place)
      : head_(head), layout_(layout), place_(place) {}

  std::optional<std::uint32_t> byte(std::int64_t field) const {
    const std::int64_t at = layout_.at(place_ + field);
    if (at >= static_cast<std::int64_t>(head_.size())) return std::nullopt;
    return std::to_integer<std::uint32_t>(head_[static_cast<std::size_t>(at)]);
  }
  // Numbers of `size` bytes, big-endian or little-endian.
  std::optional<std::uint32_t> number(std::int64_t field, int size) const {
    return read(field, size, 0, 1);
  }
  std::optional<std::uint32_t> little(std::int64_t field, int size) const {
    return read(field, size, size - 1, -1);
  }
  // ISO 9660's numbers, stored little-endian, then big-endian: the value
  // where both are there and agree.
  std::optional<std::uint32_t> both_orders(std::int64_t field, int size) const {
    const auto value = little(field, size);
    return value && number(field + size, size) == value ? value : std::nullopt;
  }
  bool holds(std::int64_t field, std::string_view text) const {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (byte(field + static_cast<std::int64_t>(i)) != static_cast<unsigned char>(text[i]))
        return false;
    }
    return true;
  }
  // Where the byte before `field` lies in the image, plus one.
  std::int64_t end(std::int64_t field) const { return layout_.at(place_ + field - 1) + 1; }

 private:
  // The bytes from `first`, most significant first, stepping by `step`.
  std::optional<std::uint32_t> read(std::int64_t field, int size, int first, int step) const {
    std::uint32_t value = 0;
    for (int i = 0, at = first; i < size; ++i, at += step) {
      const auto next = byte(field + at);
      if (!next) return std::nullopt;
      value = value << 8 | *next;
    }
    return value;
  }

  std::span<const std::byte> head_;
  Layout layout_;
  std::int64_t place_;
};

constexpr bool power_of_two_within(std::optional<std::uint32_t> value, std::uint32_t low,
                                   std::uint32_t high) {
  return value && *value >= low && *value <= high && (*value & (*value - 1)) == 0;
}

}  // namespace sorvane
