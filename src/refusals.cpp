// SPDX-License-Identifier: MIT
#include "refusals.hpp"

#include "heads.hpp"
#include "signatures.hpp"

namespace sorvane {

Refusal output_refusal(const OutputFacts& facts) {
  if (facts.source != nullptr && facts.output != nullptr &&
      (may_be_same_file(*facts.output, *facts.source) ||
       shows_the_same_bytes({facts.source_head, facts.source_size},
                            {facts.output_head, facts.output->file().size}))) {
    return Refusal::source_is_output;
  }
  return image_format(facts.output_head) == ImageFormat::original ? Refusal::output_is_original
                                                                  : Refusal::none;
}

namespace {

// What an existing file's bytes forbid writing over: an original, and
// another disc or disk than this source's own conversion.
Refusal format_refusal(const OpeningFacts& facts) {
  const Signature shown = signature_of(facts.destination_head);
  std::int64_t end = shown.end;
  Refusal refused = Refusal::another_disc;
  switch (shown.format) {
    case ImageFormat::unknown:
      end = disk_image_end(facts.destination_head);
      if (end == 0) return Refusal::none;
      refused = Refusal::disk_image;
      break;
    case ImageFormat::original:
      return Refusal::original;
    case ImageFormat::plain:
    case ImageFormat::raw_2352:
    case ImageFormat::mode2_2336:
      break;
  }
  return is_conversion_of(facts.destination_head, facts.source_head, end) ? Refusal::none : refused;
}

}  // namespace

Refusal new_destination_refusal(const FileFacts& source, const FileFacts& folder) {
  if (lies_beneath(source, folder)) return Refusal::same_file;
  return folder.beneath.unknown ? Refusal::cannot_create : Refusal::none;
}

Refusal refusal(const OpeningFacts& facts) {
  const FileFacts& destination = facts.destination;
  if (may_be_same_file(facts.source, destination) || lies_beneath(destination, facts.source) ||
      lies_beneath(facts.source, destination) ||
      shows_the_same_bytes({facts.source_head, facts.source_size},
                           {facts.destination_head, facts.destination_size})) {
    return Refusal::same_file;
  }
  // Where what lies beneath either could not be told whole, a destination
  // that exists may be a disk or a file beneath the source, and any may
  // live inside the source.
  const FileKind kind = destination.file().kind;
  const bool existing =
      kind == FileKind::block_device || (kind == FileKind::regular && destination.file().size > 0);
  if (destination.beneath.unknown || (facts.source.beneath.unknown && existing))
    return Refusal::cannot_create;
  // The image and the text would be mixed in one file or stream; the null
  // device takes both harmlessly.
  if (facts.output != nullptr && may_be_same_file(*facts.output, destination) &&
      destination.character_device != CharacterDevice::sink) {
    return Refusal::standard_output;
  }
  switch (destination.character_device) {
    case CharacterDevice::terminal:
      return Refusal::terminal;
    case CharacterDevice::other:
      return Refusal::cannot_create;
    case CharacterDevice::none:
    case CharacterDevice::sink:
      break;
  }
  if (facts.destination_in_use) return Refusal::cannot_create;
  if (kind != FileKind::regular) return Refusal::none;
  if (facts.destination_unread) return Refusal::cannot_create;
  return format_refusal(facts);
}

}  // namespace sorvane
