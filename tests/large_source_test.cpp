// SPDX-License-Identifier: MIT
// Sources past the 2 GiB and 4 GiB lines, where 32-bit sizes, counts or
// offsets would go wrong.  The sources are sparse: only the records next to
// each line, and the first and last, hold data.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image.hpp"
#include "program.hpp"

namespace sorvane::test {
namespace {

constexpr std::int64_t gib = std::int64_t{1} << 30;

struct LargeCase {
  const char* name;
  std::int64_t byte_size;
};

void PrintTo(const LargeCase& c, std::ostream* os) {
  *os << c.name;
}

// The records that hold data: the first, the last, and those around each line.
std::vector<std::int64_t> marked_records(std::int64_t record_count) {
  std::vector<std::int64_t> records{0, record_count - 1};
  for (const std::int64_t line : {2 * gib, 4 * gib}) {
    for (std::int64_t k = line / 2056 - 1; k <= line / 2056 + 1; ++k) {
      if (k > 0 && k < record_count - 1) records.push_back(k);
    }
  }
  return records;
}

Bytes record_bytes(std::int64_t k, std::int64_t offset, std::int64_t size) {
  Bytes bytes(static_cast<std::size_t>(size));
  for (std::int64_t i = 0; i < size; ++i)
    bytes[static_cast<std::size_t>(i)] = image_byte(k * 2056 + offset + i);
  return bytes;
}

class LargeSource : public testing::TestWithParam<LargeCase> {};

TEST_P(LargeSource, ConvertsCompletely) {
  const std::int64_t byte_size = GetParam().byte_size;
  const std::int64_t record_count = byte_size / 2056;
  // In the build tree, on a disk: a destination of 2 or 4 GiB of page cache
  // can be reclaimed, where the same on tmpfs would hold the memory.
  Folder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::int64_t needed = record_count * 2048 + (std::int64_t{64} << 20);
  const auto available = static_cast<std::int64_t>(fs::space(folder.path()).available);
  ASSERT_GE(available, needed) << "the destination needs " << (needed >> 20) << " MiB free in "
                               << folder.path() << ", which has " << (available >> 20)
                               << " MiB (build on a larger disk)";

  const fs::path source = folder.path() / "src.iso";
  {
    std::ofstream out(source, std::ios::binary);
    for (const std::int64_t k : marked_records(record_count)) {
      const Bytes record = record_bytes(k, 0, 2056);
      out.seekp(k * 2056);
      out.write(reinterpret_cast<const char*>(record.data()), 2056);
    }
    ASSERT_TRUE(out.flush());
  }
  fs::resize_file(source, static_cast<std::uintmax_t>(byte_size));

  const Outcome outcome = run_program(folder.path(), {"src.iso", "dst.iso"});
  const fs::path destination = folder.path() / "dst.iso";
  std::error_code error;
  const auto destination_size = static_cast<std::int64_t>(fs::file_size(destination, error));
  ASSERT_EQ(outcome.status, 0) << "the destination holds " << destination_size << " of "
                               << record_count * 2048 << " bytes; the output ends: \""
                               << ending(outcome.out) << "\"";
  EXPECT_TRUE(same_output(outcome.out,
                          as_printed(converted("src.iso", record_count, byte_size % 2056 != 0))));
  EXPECT_EQ(outcome.err, "");
  ASSERT_EQ(destination_size, record_count * 2048);

  std::ifstream in(destination, std::ios::binary);
  for (const std::int64_t k : marked_records(record_count)) {
    Bytes sector(2048);
    in.seekg(k * 2048);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(sector.data()), 2048));
    EXPECT_TRUE(sector == record_bytes(k, 8, 2048)) << "sector " << k << " differs";
  }
}

const LargeCase large_cases[] = {
    {"JustPast2GiB", 2 * gib + std::int64_t{3} * 2056},
    {"JustPast4GiBWithATail", 4 * gib + std::int64_t{2} * 2056 + 100},
};

INSTANTIATE_TEST_SUITE_P(Cases, LargeSource, testing::ValuesIn(large_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvane::test
