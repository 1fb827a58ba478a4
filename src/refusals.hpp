// SPDX-License-Identifier: MIT
// The order of refusals: whether standard output may take the program's
// text, and whether a destination, once open and before anything is written
// to it, must be refused, decided over the facts and the first bytes
// gathered of it, of the source and of standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "identity.hpp"

namespace sorvane {

enum class Refusal {
  none,
  cannot_create,
  same_file,
  standard_output,
  terminal,
  original,
  another_disc,
  disk_image,
  // Told on standard error, before any text.
  source_is_output,
  output_is_original,
};

// Heads: a file's first bytes, up to head_size of them (heads.hpp).
struct OutputFacts {
  const FileFacts* source;  // where the source could be opened
  std::span<const std::byte> source_head;
  std::int64_t source_size;
  const FileFacts* output;  // where standard output is a file that can be told
  std::span<const std::byte> output_head;
};

// The first that applies of: standard output is the source's file, or
// shows its bytes; standard output is an original image, which the text
// would be appended to.
Refusal output_refusal(const OutputFacts& facts);

// Before a new destination is made in `folder`: the file system it would
// be made on lives inside the source (the source, or a disk or file beneath
// it, holds it), or what lies beneath it cannot be told.  Making the file
// would already write into the source.
Refusal new_destination_refusal(const FileFacts& source, const FileFacts& folder);

struct OpeningFacts {
  const FileFacts& source;
  std::span<const std::byte> source_head;
  std::int64_t source_size;
  const FileFacts& destination;
  std::int64_t destination_size;  // a file's, or a disk's end position
  const FileFacts* output;        // standard output's, where it can be told
  bool destination_in_use;        // a disk that a mounted file system or another program holds
  // An existing file's or a disk's, read through the descriptor that writes it.
  std::span<const std::byte> destination_head;
  bool destination_unread;  // an existing file whose bytes could not be read
};

// The first that applies of: the source's own file, the disk it lives on
// (either way round), or a destination that shows the source's own bytes;
// the file, pipe or terminal of standard output, unless it is the null
// device; a terminal; any other device but the null device; a disk in use;
// an existing file that cannot be read, and so not told; an original image,
// which a wildcard or swapped arguments would lose; a file that shows
// another disc, or a disk's file system or partition table, and is not this
// source's own conversion.  A disk named as the destination is written
// whatever it held.
Refusal refusal(const OpeningFacts& facts);

}  // namespace sorvane
