// SPDX-License-Identifier: MIT
// Test images: every byte differs from its neighbours, so a sector taken from
// the wrong offset, or a prefix byte let through, shows in the result.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

// `size` bytes of a pattern of their own for each `seed`, unlike the images'.
inline Bytes pattern_bytes(std::size_t size, std::int64_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = image_byte(static_cast<std::int64_t>(i) + seed * 7777);
  return bytes;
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

// Writes `bytes` into `image` from `at` on.
inline void put_bytes(Bytes& image, std::size_t at, std::string_view bytes) {
  for (const char c : bytes)
    image.at(at++) = static_cast<std::byte>(c);
}

// ISO 9660's primary volume descriptor up to its logical block size: a
// volume of `sectors` sectors of 2,048 bytes, both told in both byte orders.
inline std::string volume_descriptor(std::uint32_t sectors) {
  std::string descriptor(132, '\0');
  descriptor.replace(0, 7,
                     "\x01"
                     "CD001"
                     "\x01");
  for (std::size_t i = 0; i < 4; ++i) {
    descriptor[80 + i] = static_cast<char>(sectors >> (8 * i));
    descriptor[87 - i] = static_cast<char>(sectors >> (8 * i));
  }
  descriptor.replace(128, 4, "\x00\x08\x08\x00", 4);
  return descriptor;
}

// An HFS master directory block's first 41 bytes: "BD", the volume bitmap at
// block 3, 16 blocks of 512 bytes, 4 of them free, the volume name "Disc":
// a volume of 9 KiB, which 17 sectors hold.
inline const std::string hfs_master_directory_block = [] {
  std::string block(41, '\0');
  block.replace(0, 2, "BD");
  block[15] = '\x03';
  block[19] = '\x10';
  block[22] = '\x02';
  block[35] = '\x04';
  block[36] = '\x04';
  block.replace(37, 4, "Disc");
  return block;
}();

// An ISO 9660/HFS hybrid disc of `record_count` records (17 at least), as
// 2056-byte records show it: the volume descriptor at 32,904 and the master
// directory block at 1,032.
inline Bytes make_mac_image(std::int64_t record_count) {
  Bytes image = make_image(record_count);
  put_bytes(image, 16 * 2056 + 8, volume_descriptor(static_cast<std::uint32_t>(record_count)));
  put_bytes(image, 1024 + 8, hfs_master_directory_block);
  return image;
}

// A plain ISO 9660 image of `sectors` sectors that is no conversion of any
// test image: its bytes follow another pattern.
inline Bytes make_plain_disc(std::int64_t sectors) {
  Bytes image = pattern_bytes(static_cast<std::size_t>(sectors * 2048), 1);
  put_bytes(image, std::size_t{16} * 2048, volume_descriptor(static_cast<std::uint32_t>(sectors)));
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
