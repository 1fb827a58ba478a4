// SPDX-License-Identifier: MIT
// A path as the program shows it: each control character (bytes 0x01-0x1F
// and 0x7F, and in UTF-8 the characters U+0080-U+009F) as a backslash and
// three octal digits per byte, so that no name can move the cursor, clear
// the screen or retitle a terminal; every other byte as it is.
#pragma once

#include <cstddef>
#include <string_view>

namespace sorvane {

// Calls `emit(std::string_view)` with the pieces of `path` as shown, in order.
template <class Emit>
void show_path(std::string_view path, Emit emit) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(path[at]); };
  std::size_t shown = 0;
  for (std::size_t at = 0; at < path.size();) {
    const bool c1 =
        byte(at) == 0xC2 && at + 1 < path.size() && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F;
    if (byte(at) >= 0x20 && byte(at) != 0x7F && !c1) {
      ++at;
      continue;
    }
    emit(path.substr(shown, at - shown));
    for (const std::size_t end = at + (c1 ? 2 : 1); at < end; ++at) {
      const char escaped[] = {'\\', static_cast<char>('0' + (byte(at) >> 6)),
                              static_cast<char>('0' + ((byte(at) >> 3) & 7)),
                              static_cast<char>('0' + (byte(at) & 7))};
      emit(std::string_view(escaped, sizeof escaped));
    }
    shown = at;
  }
  emit(path.substr(shown));
}

}  // namespace sorvane
