// SPDX-License-Identifier: MIT
// Test images: every byte differs from its neighbours, so a sector taken from
// the wrong offset, or a prefix byte let through, shows in the result.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorvane::test {

using Bytes = std::vector<std::byte>;

inline std::byte image_byte(std::int64_t offset) {
  const auto mixed = static_cast<std::uint64_t>(offset) * 0x9E3779B97F4A7C15ULL;
  return static_cast<std::byte>(mixed >> 56);
}

inline Bytes make_image(std::int64_t record_count, std::int64_t extra_bytes = 0) {
  Bytes image(static_cast<std::size_t>(record_count * 2056 + extra_bytes));
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = image_byte(static_cast<std::int64_t>(i));
  return image;
}

// The first `record_count` sectors that a correct conversion of `image` writes.
inline Bytes expected_sectors(const Bytes& image, std::int64_t record_count) {
  Bytes sectors;
  for (std::int64_t k = 0; k < record_count; ++k) {
    const auto first = image.begin() + k * 2056 + 8;
    sectors.insert(sectors.end(), first, first + 2048);
  }
  return sectors;
}

inline Bytes expected_sectors(const Bytes& image) {
  return expected_sectors(image, static_cast<std::int64_t>(image.size()) / 2056);
}

// An ISO 9660/HFS hybrid disc of `record_count` records (17 at least), as
// 2056-byte records show it: CD001 at 32,905 and BD at 1,032.
inline Bytes make_mac_image(std::int64_t record_count) {
  Bytes image = make_image(record_count);
  const auto put = [&](std::size_t at, const char* text) {
    for (; *text != '\0'; ++at, ++text)
      image[at] = static_cast<std::byte>(*text);
  };
  put(32'904,
      "\x01"
      "CD001");
  put(1'032, "BD");
  return image;
}

// Compares a converted image with the one expected; where they differ, says
// where: both sizes, and the first differing byte with the destination
// sector and the source record it falls in.
inline testing::AssertionResult same_image(const Bytes& actual, const Bytes& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  const auto [at, ignored] =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const auto byte = static_cast<std::int64_t>(at - actual.begin());
  return testing::AssertionFailure()
         << "the image (" << actual.size() << " bytes) differs from the expected ("
         << expected.size() << " bytes) from byte " << byte << ", in sector " << byte / 2048
         << " (record " << byte / 2048 << ", source byte " << byte / 2048 * 2056 + 8 + byte % 2048
         << ")";
}

}  // namespace sorvane::test
