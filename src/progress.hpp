// SPDX-License-Identifier: MIT
// The percentage drawn in place, with backspaces, in three columns after "Converting...".
#pragma once

#include <cstdint>
#include <cstdio>

#include "convert.hpp"

namespace sorvane {

// The percentage is redrawn before every record whose index is a multiple
// of this; each batch of the record loop starts on one.
inline constexpr std::int64_t records_per_redraw = 128;
static_assert(records_per_redraw % records_per_batch == 0);

class ConsoleProgress final : public Progress {
 public:
  explicit ConsoleProgress(std::FILE* out) : out_(out) {}

  void start();  // reserves the three columns
  void update(std::int64_t record_index, std::int64_t record_count) override;
  void finish();  // blanks them and returns the cursor to where they began

 private:
  std::FILE* out_;
};

}  // namespace sorvane
