// SPDX-License-Identifier: MIT
#include "refusals.hpp"

#include "heads.hpp"
#include "signatures.hpp"

namespace sorvane {

bool told_on_standard_error(Refusal refused) {
  return refused == Refusal::source_is_output || refused == Refusal::output_is_original;
}

namespace {

Refusal output_refusal(const RunFacts& facts) {
  if (facts.source != nullptr && facts.output != nullptr &&
      (may_be_same_file(*facts.output, *facts.source) ||
       shows_the_same_bytes({facts.source_head, facts.source_size},
                            {facts.output_head, facts.output->file().size}))) {
    return Refusal::source_is_output;
  }
  return image_format(facts.output_head) == ImageFormat::original ? Refusal::output_is_original
                                                                  : Refusal::none;
}

// Plainly another format: converting it would make garbage.
Refusal source_refusal(const RunFacts& facts) {
  if (!facts.two_paths) return Refusal::usage;
  if (facts.source == nullptr) return Refusal::cannot_open_source;
  switch (image_format(facts.source_head)) {
    case ImageFormat::unknown:
    case ImageFormat::original:
      break;
    case ImageFormat::plain:
      return Refusal::source_is_standard;
    case ImageFormat::raw_2352:
      return Refusal::source_is_raw;
    case ImageFormat::mode2_2336:
      return Refusal::source_is_mode2;
  }
  return Refusal::none;
}

// Making a file on a file system that lives inside the source would
// already write into it.
Refusal folder_refusal(const FileFacts& source, const FileFacts& folder) {
  if (lies_beneath(source, folder)) return Refusal::same_file;
  return folder.beneath.unknown ? Refusal::cannot_create : Refusal::none;
}

// What an existing file's bytes forbid writing over: an original, and
// another disc or disk than this source's own conversion.
Refusal format_refusal(const RunFacts& facts, const DestinationFacts& destination) {
  const Signature shown = signature_of(destination.head);
  std::int64_t end = shown.end;
  Refusal refused = Refusal::another_disc;
  switch (shown.format) {
    case ImageFormat::unknown:
      end = disk_image_end(destination.head);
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
  return is_conversion_of(destination.head, facts.source_head, end) ? Refusal::none : refused;
}

Refusal destination_refusal(const RunFacts& facts, const DestinationFacts& opened) {
  const FileFacts& source = *facts.source;
  if (opened.folder != nullptr) return folder_refusal(source, *opened.folder);
  if (opened.file == nullptr) return Refusal::cannot_create;
  const FileFacts& destination = *opened.file;
  const FileKind kind = destination.file().kind;
  // A disk holds whole sectors of 512 bytes: a loop device over a copy of
  // the source ends before the copy's last part of one.
  const std::int64_t shown_size =
      kind == FileKind::block_device ? facts.source_size / 512 * 512 : facts.source_size;
  if (may_be_same_file(source, destination) || lies_beneath(destination, source) ||
      lies_beneath(source, destination) ||
      shows_the_same_bytes({facts.source_head, shown_size}, {opened.head, opened.size})) {
    return Refusal::same_file;
  }
  // Where what lies beneath either could not be told whole, a destination
  // that exists may be a disk or a file beneath the source, and any may
  // live inside the source.  Where the system keeps no mount table to tell
  // (no /proc, as in an empty chroot), only a new file is made.
  const bool existing = holds_bytes(destination.file());
  const bool untold = source.beneath.without_mount_table || destination.beneath.without_mount_table;
  if (destination.beneath.unknown || ((source.beneath.unknown || untold) && existing))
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
  if (opened.in_use) return Refusal::cannot_create;
  if (kind != FileKind::regular) return Refusal::none;
  if (opened.unread) return Refusal::cannot_create;
  return format_refusal(facts, opened);
}

}  // namespace

Refusal refusal(const RunFacts& facts) {
  if (const Refusal refused = output_refusal(facts); refused != Refusal::none) return refused;
  if (const Refusal refused = source_refusal(facts); refused != Refusal::none) return refused;
  return facts.destination != nullptr ? destination_refusal(facts, *facts.destination)
                                      : Refusal::none;
}

}  // namespace sorvane
