// SPDX-License-Identifier: MIT
#include "heads.hpp"

#include <algorithm>
#include <cstring>

#include "convert.hpp"

namespace sorvane {

namespace {

constexpr std::int64_t sectors_compared = 17;
// Sectors 0 to 16 take 17 * 2056 = 34952 bytes of the source, within the 69632 of head_size.
static_assert(sectors_compared * record_size <= head_size);

}  // namespace

// The test of the destination's byte count must come before std::equal, which reads as many bytes
// there as the source's head holds. An empty source head gives false, as any_of then finds no
// nonzero byte.
bool shows_the_same_bytes(const Head& source, const Head& destination) {
  const auto compared = source.bytes;
  return destination.size >= source.size && destination.bytes.size() >= compared.size() &&
         std::equal(compared.begin(), compared.end(), destination.bytes.begin()) &&
         std::any_of(compared.begin(), compared.end(),
                     [](std::byte b) { return b != std::byte{0}; });
}

bool is_conversion_of(std::span<const std::byte> destination_head,
                      std::span<const std::byte> source_head, std::int64_t evidence_end) {
  // The division drops a last record cut short, so that memcmp stays within the source's head.
  const auto source_sectors = static_cast<std::int64_t>(source_head.size()) / record_size;
  const std::int64_t wanted = std::max(sectors_compared * sector_size, evidence_end);
  const std::int64_t bytes = std::min(
      {wanted, source_sectors * sector_size, static_cast<std::int64_t>(destination_head.size())});
  if (bytes <= 0 || bytes < evidence_end) return false;
  for (std::int64_t at = 0; at < bytes; at += sector_size) {
    // Only the last piece can be short: a destination head of 5000 bytes, with records enough,
    // compares as 2048, 2048 and 904.
    const auto length = static_cast<std::size_t>(std::min(sector_size, bytes - at));
    const std::int64_t record = at / sector_size;
    if (std::memcmp(destination_head.data() + at,
                    source_head.data() + record * record_size + prefix_size, length) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace sorvane
