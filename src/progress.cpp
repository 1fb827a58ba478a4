// SPDX-License-Identifier: MIT
#include "progress.hpp"

#include <cinttypes>

namespace sorvane {

void ConsoleProgress::start() {
  std::fputs("   ", out_);
}

void ConsoleProgress::update(std::int64_t record_index, std::int64_t record_count) {
  if (record_index % records_per_redraw != 0) return;
  // record_index < record_count, so the figure stays within two digits.
  const std::int64_t percent = record_index * 100 / record_count;
  std::fprintf(out_, "\b\b\b%02" PRId64 "%%", percent);
}

void ConsoleProgress::finish() {
  std::fputs("\b\b\b   \b\b\b", out_);
}

}  // namespace sorvane
