// SPDX-License-Identifier: MIT
// The order of refusals: whether a destination, once open and before
// anything is written to it, must be refused, decided over the facts
// gathered of it, of the source and of standard output.
#pragma once

#include "identity.hpp"
#include "signatures.hpp"

namespace sorvane {

enum class Refusal { none, cannot_create, same_file, standard_output, terminal, unconverted };

struct OpeningFacts {
  const FileFacts& source;
  const FileFacts& destination;
  const FileFacts* output;         // standard output's, where it can be told
  bool destination_in_use;         // a disk that a mounted file system or another program holds
  ImageFormat destination_format;  // what an existing destination's bytes show
};

// The first that applies of: the source's own file or the disk it lives on
// (either way round); the file, pipe or terminal of standard output, unless
// it is a device that takes any stream; a terminal; any other device that
// is no sink; a disk in use; an image of 2056-byte records, which a
// wildcard or swapped arguments would lose.
Refusal refusal(const OpeningFacts& facts);

}  // namespace sorvane
