// SPDX-License-Identifier: MIT
// What every platform's files must do alike, on a real file: a read at an
// offset leaves the position where it was (Windows moves it unless put
// back), so that reading a file's first bytes at opening changes neither
// where the source's records are read from nor where the destination's
// sectors go.
#include "platform.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "image.hpp"

namespace sorvane {
namespace {

namespace fs = std::filesystem;

class PlatformFile : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("sorvane-platform-" + std::to_string(random()));
    const test::Bytes bytes = test::make_image(0, std::int64_t{3} * 4096);
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  void TearDown() override { fs::remove(path_); }

  std::string name() const { return path_.string(); }
  static std::byte at(std::int64_t offset) { return test::image_byte(offset); }

 private:
  fs::path path_;
};

TEST_F(PlatformFile, AReadAtAnOffsetLeavesTheReadPositionAlone) {
  const NativeFile file = open_to_read(name().c_str());
  ASSERT_TRUE(file.is_open() && ready_to_read(file));
  std::byte bytes[10];
  ASSERT_EQ(read_some(file, bytes, 10), 10);
  std::byte far[100];
  ASSERT_EQ(read_some_at(file, far, 100, 5000), 100);
  EXPECT_EQ(far[0], at(5000));
  ASSERT_EQ(read_some(file, bytes, 10), 10);
  EXPECT_EQ(bytes[0], at(10));
  EXPECT_EQ(bytes[9], at(19));
}

TEST_F(PlatformFile, AReadAtAnOffsetLeavesTheWritePositionAlone) {
  bool readable = false;
  const NativeFile file = open_to_write(name().c_str(), readable);
  ASSERT_TRUE(file.is_open());
  ASSERT_TRUE(readable);
  std::byte head[4096];
  ASSERT_EQ(read_some_at(file, head, sizeof head, 0), 4096);
  EXPECT_EQ(head[4095], at(4095));
  const std::byte written[4] = {std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}};
  ASSERT_EQ(write_some(file, written, 4), 4);
  std::byte start[8];
  ASSERT_EQ(read_some_at(file, start, 8, 0), 8);
  EXPECT_EQ(start[0], std::byte{1});
  EXPECT_EQ(start[3], std::byte{4});
  EXPECT_EQ(start[4], at(4));
}

}  // namespace
}  // namespace sorvane
