// SPDX-License-Identifier: MIT
#include "heads.hpp"

#include <algorithm>
#include <cstring>

#include "convert.hpp"

namespace sorvane {

namespace {

constexpr std::int64_t sectors_compared = 17;
// Seventeen whole records fit in a full source head, so a longer source never shortens the
// comparison.
static_assert(sectors_compared * record_size <= head_size);

}  // namespace

bool shows_the_same_bytes(std::span<const std::byte> source_head,
                          std::span<const std::byte> destination_head) {
  const std::size_t length = std::min(source_head.size(), destination_head.size());
  const auto compared = source_head.first(length);
  // With either head empty, equal() passes on the empty range and any_of() then turns the answer
  // to false.
  return std::equal(compared.begin(), compared.end(), destination_head.begin()) &&
         std::any_of(compared.begin(), compared.end(),
                     [](std::byte b) { return b != std::byte{0}; });
}

bool is_conversion_of(std::span<const std::byte> destination_head,
                      std::span<const std::byte> source_head) {
  // The division drops a partial last record, so the comparison below stays within the source
  // head.
  const auto source_sectors = static_cast<std::int64_t>(source_head.size()) / record_size;
  const std::int64_t bytes = std::min({sectors_compared * sector_size, source_sectors * sector_size,
                                       static_cast<std::int64_t>(destination_head.size())});
  // Without this, an empty destination or a source shorter than one record would skip the loop and
  // count as a match.
  if (bytes <= 0) return false;
  for (std::int64_t at = 0; at < bytes; at += sector_size) {
    // A destination cut short may end inside a sector: with sector_size + 100 bytes, the second
    // pass compares 100.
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
