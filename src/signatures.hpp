// SPDX-License-Identifier: MIT
// What the first bytes of an image show of its format: the signatures of
// the file systems and maps that CD images hold, at their places in an image
// of 2056-byte records and in a plain one of 2048-byte sectors, and the sync
// pattern that starts a raw image of 2352-byte sectors.  Only positive
// evidence counts: most images show nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sorvane {

enum class ImageFormat {
  unknown,
  records_2056,      // ISO 9660's CD001 at 32,905, HFS's BD or H+ at 1,032, a map's ER at 8
  sectors_2048,      // the same at 32,769, 1,024 and 0 instead
  raw_sectors_2352,  // 00, ten FF, 00 at 0: a .bin beside a .cue
};

// The bytes from the start that the signatures lie in.
inline constexpr std::int64_t signature_span = 32'905 + 5;

// `head`: the first bytes of the image, up to signature_span of them.
ImageFormat image_format(std::span<const std::byte> head);

}  // namespace sorvane
