// SPDX-License-Identifier: MIT
#include "progress.hpp"

#include "messages.hpp"

namespace sorvane {

void ConsoleProgress::start() {
  std::fputs(messages::progress_start, out_);
}

void ConsoleProgress::update(std::int64_t record_index, std::int64_t record_count) {
  if (record_index % records_per_redraw != 0) return;
  // record_index < record_count, so the figure stays within two digits.
  const auto percent = static_cast<int>(record_index * 100 / record_count);
  std::fprintf(out_, messages::progress_update, percent);
}

void ConsoleProgress::finish() {
  std::fputs(messages::progress_finish, out_);
}

}  // namespace sorvane
