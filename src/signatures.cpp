// SPDX-License-Identifier: MIT
#include "signatures.hpp"

#include <cstring>
#include <string_view>

namespace sorvane {

namespace {

struct Signature {
  std::int64_t plain_offset;  // in a plain image; 8 bytes further in its record
  std::string_view text;
};

// ISO 9660's primary volume descriptor in sector 16, HFS's and HFS+'s
// master directory block at byte 1,024, an Apple partition map's driver
// descriptor in sector 0.
constexpr Signature signatures[] = {
    {16 * 2048 + 1, "CD001"}, {1024, "BD"}, {1024, "H+"}, {0, "ER"}};
constexpr std::int64_t record_offset(std::int64_t plain_offset) {
  return plain_offset / 2048 * 2056 + 8 + plain_offset % 2048;
}
static_assert(record_offset(16 * 2048 + 1) + 5 == signature_span);

bool holds(std::span<const std::byte> head, std::int64_t offset, std::string_view text) {
  return offset + static_cast<std::int64_t>(text.size()) <=
             static_cast<std::int64_t>(head.size()) &&
         std::memcmp(head.data() + offset, text.data(), text.size()) == 0;
}

}  // namespace

ImageFormat image_format(std::span<const std::byte> head) {
  constexpr std::string_view sync("\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00", 12);
  if (holds(head, 0, sync)) return ImageFormat::raw_sectors_2352;
  bool records = false;
  bool sectors = false;
  for (const Signature& signature : signatures) {
    const bool in_record = holds(head, record_offset(signature.plain_offset), signature.text);
    records = records || in_record;
    sectors = sectors || (!in_record && holds(head, signature.plain_offset, signature.text));
  }
  if (records) return ImageFormat::records_2056;
  return sectors ? ImageFormat::sectors_2048 : ImageFormat::unknown;
}

}  // namespace sorvane
