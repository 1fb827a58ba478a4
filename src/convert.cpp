// SPDX-License-Identifier: MIT
#include "convert.hpp"

#include <algorithm>
#include <cstring>

namespace sorvane {

namespace {

// One batch of records in, its sectors out, compacted in place.  Static so
// that memory stays fixed and nothing is allocated on the run path.
alignas(4096) std::byte buffer[records_per_batch * record_size];

// Moves the sector data of `records` records to the front of the buffer,
// back to back, and returns the bytes it now takes.
std::int64_t compact_sectors(std::int64_t records) {
  for (std::int64_t k = 0; k < records; ++k) {
    std::memmove(buffer + k * sector_size, buffer + k * record_size + prefix_size, sector_size);
  }
  return records * sector_size;
}

}  // namespace

Conversion convert_records(Source& source, Destination& destination, std::int64_t record_count,
                           Progress& progress) {
  for (std::int64_t first = 0; first < record_count; first += records_per_batch) {
    progress.update(first, record_count);

    const std::int64_t wanted = std::min(records_per_batch, record_count - first) * record_size;
    const std::int64_t got = source.read_full(std::span(buffer, static_cast<std::size_t>(wanted)));
    const std::int64_t whole_records = std::max<std::int64_t>(got, 0) / record_size;

    const std::int64_t sector_bytes = compact_sectors(whole_records);
    if (!destination.write_all(std::span(buffer, static_cast<std::size_t>(sector_bytes)))) {
      return Conversion::write_failed;
    }
    if (got != wanted) return Conversion::read_failed;
  }
  return Conversion::done;
}

}  // namespace sorvane
