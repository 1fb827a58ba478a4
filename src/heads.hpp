// SPDX-License-Identifier: MIT
// What the first bytes of the two files of a run tell of each other: that
// the destination shows the source's own bytes, whatever its name and
// numbers say (a view, an alias the system does not tell, a copy), or that
// it is this source's own conversion, whole or cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "signatures.hpp"

namespace sorvane {

// The bytes of each file's start that a run reads before it writes.
inline constexpr std::int64_t head_size = std::int64_t{64} << 10;
static_assert(signature_span <= head_size);

// The heads hold each file's first bytes, up to head_size of them.  True
// where the shorter head is the start of the other, and not all zeros,
// which would prove nothing.
bool shows_the_same_bytes(std::span<const std::byte> source_head,
                          std::span<const std::byte> destination_head);

// True where the destination's first sectors (the first 17, sector 16's
// volume descriptor among them, or as many as both hold) are the sector data
// of the source's first records.
bool is_conversion_of(std::span<const std::byte> destination_head,
                      std::span<const std::byte> source_head);

}  // namespace sorvane
