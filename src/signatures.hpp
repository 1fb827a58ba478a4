// SPDX-License-Identifier: MIT
// What the first bytes of an image show of its format: the structures that
// start the file systems and maps of CD images (an ISO 9660 volume
// descriptor or a CD-i disc label in sector 16, an HFS master directory
// block or an HFS+ volume header at byte 1,024, an Apple partition map in
// sector 0), each where an image of 2056-byte records, a plain image of
// 2048-byte sectors or a Mode 2 image of 2336-byte sectors puts it; and the
// sync pattern that starts a raw image of 2352-byte sectors.  A signature
// counts only where the structure around it holds, and only positive
// evidence counts: most images show nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sorvane {

enum class ImageFormat {
  unknown,
  original,    // 2056-byte records: each structure 8 bytes into its record
  plain,       // 2048-byte sectors: each structure at its own place
  raw_2352,    // 00, ten FF, 00, then a sector header: a .bin beside a .cue
  mode2_2336,  // 2336-byte sectors: sector 16's structure 8 bytes into its sector
};

// The bytes from the start that the structures lie in: up to the end of an
// ISO 9660 descriptor's logical block size in a 2336-byte image.
inline constexpr std::int64_t signature_span = 16 * 2336 + 8 + 132;

// What an image's first bytes show: its format, and where the last byte of
// the structures that showed it lies, so that a comparison can be held to
// reach past them (0 where nothing shows).
struct Signature {
  ImageFormat format = ImageFormat::unknown;
  std::int64_t end = 0;
};

// `head`: the first bytes of the image, up to signature_span of them.  An
// image that shows an original's structures is taken for one, whatever else
// it shows: a plain image never holds them at those places.
Signature signature_of(std::span<const std::byte> head);
inline ImageFormat image_format(std::span<const std::byte> head) {
  return signature_of(head).format;
}

// The bytes of 2048-byte sectors that the disc in an original says it
// spans: the largest of its ISO 9660 volume space, its HFS or HFS+ volume
// and its partition map's partitions that its first bytes show; 0 where they
// show none.
std::int64_t disc_size_of_original(std::span<const std::byte> head);

}  // namespace sorvane
