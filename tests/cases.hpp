// SPDX-License-Identifier: MIT
// The black-box table: each case sets up a folder, runs the program in it and
// compares its standard output, standard error, exit status and the files it
// leaves, byte for byte.  The helpers make one row of each common shape.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "image.hpp"
#include "program.hpp"

namespace sorvane::test {

using Step = std::function<void(Folder&)>;

struct Case {
  const char* name;
  Step setup = {};
  std::vector<std::string> args = {"src.iso", "dst.iso"};
  // The whole output; or, where `out_end` is given, how it starts.
  std::string out = {};
  std::string err = {};
  int status = 0;
  Step check = {};  // what the run must have left in the folder
  Conditions conditions = {};
  std::string out_end = {};
  // Why Windows skips the case, where it does.
  const char* posix_only = nullptr;
  // What this machine lacks to run the case, if anything.
  std::function<std::string()> needs = {};
  // Why an emulator or a sanitizer, whose runtime reads /proc and holds
  // descriptors of its own, cannot run the case, where it cannot.
  const char* native_only = nullptr;
};

inline void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class Program : public testing::TestWithParam<Case> {};

inline Step all_of(const std::vector<Step>& steps) {
  return [=](Folder& folder) {
    for (const auto& step : steps)
      step(folder);
  };
}

inline Step image_of(std::int64_t records, std::int64_t extra = 0,
                     const std::string& name = "src.iso") {
  return [=](Folder& folder) {
    write_bytes(folder.path() / utf8_path(name), make_image(records, extra));
  };
}

// A source of `records` records of which only the first `marked` hold data;
// the rest is a hole, so that a long run costs little disk.
inline Step sparse_image_of(std::int64_t records, std::int64_t marked) {
  return [=](Folder& folder) {
    write_bytes(folder.path() / "src.iso", make_image(marked));
    fs::resize_file(folder.path() / "src.iso", static_cast<std::uintmax_t>(records * 2056));
  };
}

inline void expect_file(const fs::path& path, const Bytes& bytes) {
  ASSERT_TRUE(fs::exists(fs::symlink_status(path))) << path;
  EXPECT_TRUE(same_image(read_bytes(path), bytes)) << path;
}

// The destination holds the first `sectors` sectors of a `records`-record image.
inline Step destination_holds(std::int64_t records, std::int64_t sectors, std::int64_t extra = 0,
                              const std::string& name = "dst.iso") {
  return [=](Folder& folder) {
    expect_file(folder.path() / utf8_path(name),
                expected_sectors(make_image(records, extra), sectors));
  };
}

inline Step destination_holds(std::int64_t records) {
  return destination_holds(records, records);
}

inline Step sparse_destination_holds(std::int64_t records, std::int64_t marked) {
  return [=](Folder& folder) {
    const fs::path destination = folder.path() / "dst.iso";
    ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(destination)), records * 2048);
    Bytes expected = expected_sectors(make_image(marked));
    expected.resize(static_cast<std::size_t>((marked + 1) * 2048));  // and one sector of the hole
    Bytes head(expected.size());
    std::ifstream in(destination, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    EXPECT_TRUE(same_image(head, expected)) << "in the marked sectors";
  };
}

inline Step source_unchanged(std::int64_t records, const std::string& name = "src.iso") {
  return [=](Folder& folder) { expect_file(folder.path() / utf8_path(name), make_image(records)); };
}

inline Step absent(const std::string& name) {
  return [=](Folder& folder) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.path() / utf8_path(name))));
  };
}

inline const std::string usage = banner + messages::usage;

// An image of `records` records and `extra` bytes converted completely.
inline Case converts(const char* name, std::int64_t records, std::int64_t extra = 0) {
  return {.name = name,
          .setup = image_of(records, extra),
          .out = converted("src.iso", records, extra != 0),
          .check = destination_holds(records, records, extra)};
}

// A 3-record image converted from and to the paths given, as they are spelled.
inline Case converts_paths(const char* name, const std::string& source,
                           const std::string& destination, const char* posix_only = nullptr) {
  return {.name = name,
          .setup = image_of(3, 0, source),
          .args = {source, destination},
          .out = converted(source, 3),
          .check = destination_holds(3, 3, 0, destination),
          .posix_only = posix_only};
}

// A source of `records` records, set up by `setup`, refused as its own
// destination and left as it was.
inline Case refused_as_same_file(const char* name, const Step& setup, std::vector<std::string> args,
                                 std::int64_t records = 3, const std::string& kept = "src.iso") {
  return {.name = name,
          .setup = setup,
          .args = args,
          .out = processing(args[0]) + messages::same_file,
          .status = 1,
          .check = source_unchanged(records, kept)};
}

// A source that cannot be opened, and no destination made.
inline Case refused_source(const char* name, const Step& setup, const std::string& source,
                           const char* posix_only = nullptr) {
  return {.name = name,
          .setup = setup,
          .args = {source, "dst.iso"},
          .out = processing(source) + messages::cannot_open_source,
          .status = 1,
          .check = absent("dst.iso"),
          .posix_only = posix_only};
}

// A destination that cannot be made, set up by `setup` beside a 3-record
// source, which is left as it was.
inline Case refused_destination(const char* name, const Step& setup,
                                const std::string& destination) {
  return {.name = name,
          .setup = setup ? all_of({image_of(3), setup}) : image_of(3),
          .args = {"src.iso", destination},
          .out = processing("src.iso") + messages::cannot_create_destination,
          .status = 1,
          .check = source_unchanged(3)};
}

// A conversion of a 300-record image that fails after the update before
// `last_record`, leaving the first `kept_sectors` sectors in the destination.
inline Case failing_run(const char* name, std::int64_t last_record, std::int64_t kept_sectors,
                        const char* message, Conditions conditions, const char* posix_only) {
  return {.name = name,
          .setup = image_of(300),
          .out = failed("src.iso", 300, last_record, message),
          .status = 1,
          .check = destination_holds(300, kept_sectors),
          .conditions = std::move(conditions),
          .posix_only = posix_only};
}

}  // namespace sorvane::test
