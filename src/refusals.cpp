// SPDX-License-Identifier: MIT
#include "refusals.hpp"

namespace sorvane {

Refusal refusal(const OpeningFacts& facts) {
  const FileFacts& destination = facts.destination;
  if (may_be_same_file(facts.source, destination) || lies_beneath(destination, facts.source) ||
      lies_beneath(facts.source, destination)) {
    return Refusal::same_file;
  }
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
  return facts.destination_format == ImageFormat::records_2056 ? Refusal::unconverted
                                                               : Refusal::none;
}

}  // namespace sorvane
