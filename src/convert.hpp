// SPDX-License-Identifier: MIT
// Record conversion: 2056-byte source records to 2048-byte destination sectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sorvane {

// A source record is a CD-ROM XA Mode 2 Form 1 sector kept with its 8-byte
// subheader; the destination keeps only the 2048 bytes of sector data.
inline constexpr std::int64_t prefix_size = 8;
inline constexpr std::int64_t sector_size = 2048;
inline constexpr std::int64_t record_size = prefix_size + sector_size;

// The records that the loop moves with one read and one write, told to the
// progress line before each batch.
inline constexpr std::int64_t records_per_batch = 128;

struct RecordSplit {
  std::int64_t record_count;
  std::int64_t remainder;  // trailing bytes that make no whole record
};

constexpr RecordSplit split_records(std::int64_t byte_size) {
  return {byte_size / record_size, byte_size % record_size};
}

class Source {
 public:
  virtual ~Source() = default;
  // Fills `buffer` unless the source ends or fails first; returns the bytes read.
  virtual std::int64_t read_full(std::span<std::byte> buffer) = 0;
};

class Destination {
 public:
  virtual ~Destination() = default;
  // Returns true when every byte of `bytes` was written.
  virtual bool write_all(std::span<const std::byte> bytes) = 0;
};

class Progress {
 public:
  virtual ~Progress() = default;
  // Called before each batch, with the index of its first record.
  virtual void update(std::int64_t record_index, std::int64_t record_count) = 0;
};

enum class Conversion { done, read_failed, write_failed };

// Writes the sector data of records 0 .. record_count-1 of `source`, which
// stands at its start, to `destination`.  On a failure the destination holds
// exactly the sectors of the records before the one that failed to be read,
// or what was written before the failing write.
Conversion convert_records(Source& source, Destination& destination, std::int64_t record_count,
                           Progress& progress);

}  // namespace sorvane
