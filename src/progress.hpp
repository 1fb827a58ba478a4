// SPDX-License-Identifier: MIT
// The percentage drawn in place, with backspaces, in three columns after "Converting...".
#pragma once

#include <cstdint>
#include <cstdio>

#include "convert.hpp"

namespace sorvane {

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
