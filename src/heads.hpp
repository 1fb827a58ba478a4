// SPDX-License-Identifier: MIT
// What the first bytes of the two files of a run tell of each other: that
// the destination shows the source's own bytes, whatever its name and
// numbers say (a view, an alias the system does not tell, a copy), or that
// it is this source's own conversion, whole or cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "disk_images.hpp"
#include "signatures.hpp"

namespace sorvane {

// The bytes of each file's start that a run reads before it writes.
inline constexpr std::int64_t head_size = std::int64_t{68} << 10;
static_assert(signature_span <= head_size && disk_signature_span <= head_size);

// A file's first bytes, up to head_size of them, and its size.
struct Head {
  std::span<const std::byte> bytes;
  std::int64_t size = 0;
};

// True where the destination is at least as long as the source, its head
// begins with the source's whole head, and that is not all zeros, which
// would prove nothing: a shorter file that begins alike is no copy.
bool shows_the_same_bytes(const Head& source, const Head& destination);

// True where the destination's first sectors (the first 17, sector 16's
// volume descriptor among them, or as many as both hold) are the sector data
// of the source's first records, and those compared reach `evidence_end`,
// the end of the structure that made the destination a disc: a source of
// fewer sectors proves nothing of what lies past them.
bool is_conversion_of(std::span<const std::byte> destination_head,
                      std::span<const std::byte> source_head, std::int64_t evidence_end);

}  // namespace sorvane
