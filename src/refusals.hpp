// SPDX-License-Identifier: MIT
// The order of refusals: every reason a run stops before it writes, decided
// as one ordered list over the facts gathered of the command line, the
// source, standard output and the destination, so that the rules can be
// tried on any facts without the files themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "identity.hpp"

namespace sorvane {

enum class Refusal {
  none,
  // Told on standard error, before any text.
  source_is_output,
  output_is_original,
  // Of the command line and the source.
  usage,
  cannot_open_source,
  source_is_standard,
  source_is_raw,
  source_is_mode2,
  // Of the destination.
  cannot_create,
  same_file,
  standard_output,
  terminal,
  original,
  another_disc,
  disk_image,
};

bool told_on_standard_error(Refusal refused);

// What is known of the destination once it has been looked at, before a
// byte is written to it: for a name where nothing is yet, the folder it
// would be made in; for a file opened, its facts, and its first bytes read
// through the descriptor that writes it.
struct DestinationFacts {
  const FileFacts* folder = nullptr;  // where nothing is at the name yet
  const FileFacts* file = nullptr;    // once opened; null where it could not be
  std::int64_t size = 0;              // a file's, or a disk's end position
  bool in_use = false;                // a disk that a mounted file system or another program holds
  std::span<const std::byte> head;    // an existing file's or a disk's, up to head_size
  bool unread = false;                // an existing file whose bytes could not be read
};

// Heads: a file's first bytes, up to head_size of them (heads.hpp).
struct RunFacts {
  bool two_paths = false;
  const FileFacts* source = nullptr;  // where it opened as a file or a disk
  std::span<const std::byte> source_head;
  std::int64_t source_size = 0;
  const FileFacts* output = nullptr;  // where standard output is a file that can be told
  std::span<const std::byte> output_head;
  // Looked at only once the source passes: a source refused leaves the
  // destination unopened.
  const DestinationFacts* destination = nullptr;
};

// The first that applies of:
// - standard output is the source's file, or shows its bytes; standard
//   output is an original image, which the text would be appended to;
// - fewer than two paths; a source that cannot be opened as a file or a
//   disk; a source that shows a plain, a raw or a Mode 2 image;
// - where nothing is at the destination's name: the file system it would
//   be made on lives inside the source, or what lies beneath it cannot be
//   told, as making it would write into the source;
// - a destination that cannot be opened; the source's own file, the disk it
//   lives on (either way round), or a destination that shows the source's
//   own bytes; what lies beneath the destination, or beneath the source
//   where the destination exists, cannot be told; the file, pipe or
//   terminal of standard output, unless it is the null device; a terminal;
//   any other device but the null device; a disk in use; an existing file
//   that cannot be read, and so not told; an original image, which a
//   wildcard or swapped arguments would lose; a file that shows another
//   disc, or a disk's file system or partition table, and is not this
//   source's own conversion.
// A disk named as the destination is written whatever it held.  Before the
// destination has been looked at, none of its refusals applies.
Refusal refusal(const RunFacts& facts);

}  // namespace sorvane
