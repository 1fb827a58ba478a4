// SPDX-License-Identifier: MIT
// A Mac disc as such images really come: an ISO 9660/HFS hybrid, with and
// without an Apple partition map, made by genisoimage, stored as 2056-byte
// records, converted, and read back on its HFS side with hfsutils.
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>

#include "program.hpp"
#include "shell.hpp"

namespace sorvane::test {
namespace {

std::string text_at(const Bytes& image, std::size_t offset, std::size_t length) {
  std::string text;
  for (std::size_t i = offset; i < offset + length && i < image.size(); ++i)
    text.push_back(static_cast<char>(image[i]));
  return text;
}

// Each 2048-byte sector behind the subheader of a Mode 2 Form 1 data
// sector, as the disc copying software stored it.
Bytes as_records(const Bytes& sectors) {
  constexpr std::byte subheader[8] = {std::byte{0}, std::byte{0}, std::byte{8}, std::byte{0},
                                      std::byte{0}, std::byte{0}, std::byte{8}, std::byte{0}};
  Bytes records;
  for (std::size_t at = 0; at < sectors.size(); at += 2048) {
    records.insert(records.end(), std::begin(subheader), std::end(subheader));
    records.insert(records.end(), sectors.begin() + static_cast<std::ptrdiff_t>(at),
                   sectors.begin() + static_cast<std::ptrdiff_t>(at + 2048));
  }
  return records;
}

struct MacDisc {
  const char* name;
  const char* genisoimage_options;
  // Where the signature that tells the disc apart lies in the converted image.
  std::size_t signature_offset;
  const char* signature;
};

void PrintTo(const MacDisc& disc, std::ostream* out) {
  *out << disc.name;
}

// The first of `tools` that this machine lacks, said with the `packages`
// that bring them, or nothing.
std::string missing_tools(std::initializer_list<const char*> tools, const char* packages) {
  for (const char* tool : tools) {
    if (!output_of("command -v " + std::string(tool)))
      return "needs " + std::string(tool) + " (" + packages + ")";
  }
  return {};
}

class HybridDisc : public testing::TestWithParam<MacDisc> {};

TEST_P(HybridDisc, ConvertsToTheSameBytesAndItsHfsSideReads) {
  const MacDisc& disc = GetParam();
  const std::string missing =
      missing_tools({"genisoimage", "hmount", "hls", "hcopy", "humount"}, "genisoimage, hfsutils");
  if (!missing.empty() && every_case_required()) FAIL() << missing;
  if (!missing.empty()) GTEST_SKIP() << missing;
  Folder folder;
  ASSERT_FALSE(folder.path().empty());
  const fs::path& dir = folder.path();
  fs::create_directories(dir / "disc" / "Docs");
  write_bytes(dir / "disc" / "Docs" / "data.bin", make_image(40));
  { std::ofstream(dir / "disc" / "ReadMe.txt") << "Read me first\n"; }
  // hfsutils keeps its current volume in $HOME/.hcwd: the folder's own.
  const std::string in_dir = "cd " + quoted(dir) + " && export HOME=" + quoted(dir) + " && ";
  ASSERT_TRUE(output_of(in_dir + "genisoimage -quiet " + disc.genisoimage_options +
                        " -V SORVANE -o plain.iso disc"));
  const Bytes plain = read_bytes(dir / "plain.iso");
  ASSERT_EQ(plain.size() % 2048, 0U);
  ASSERT_EQ(text_at(plain, 32769, 5), "CD001");
  ASSERT_EQ(text_at(plain, disc.signature_offset, 2), disc.signature);
  write_bytes(dir / "src.iso", as_records(plain));

  const Outcome outcome = run_program(dir, {"src.iso", "dst.iso"});
  const auto record_count = static_cast<std::int64_t>(plain.size() / 2048);
  EXPECT_EQ(visible(outcome.out), visible(converted("src.iso", record_count)));
  EXPECT_EQ(outcome.status, 0);
  ASSERT_TRUE(same_image(read_bytes(dir / "dst.iso"), plain));

  const auto listed = output_of(in_dir + "hmount dst.iso >/dev/null && hls");
  EXPECT_EQ(listed.value_or("hmount or hls failed"), "Docs\nReadMe.txt\n");
  EXPECT_EQ(output_of(in_dir + "hcopy -r :ReadMe.txt -").value_or("hcopy failed"),
            "Read me first\n");
  EXPECT_TRUE(output_of(in_dir + "hcopy -r :Docs:data.bin copied.bin"));
  EXPECT_TRUE(same_image(read_bytes(dir / "copied.bin"), make_image(40)));
  output_of(in_dir + "humount");

  // The real structures tell the plain image and the original apart.
  EXPECT_EQ(run_program(dir, {"plain.iso", "again.iso"}).out,
            processing("plain.iso") + messages::source_is_standard);
  write_bytes(dir / "other.iso", make_image(300));
  EXPECT_EQ(run_program(dir, {"other.iso", "src.iso"}).out,
            processing("other.iso") + messages::destination_is_original);
}

// A plain HFS volume whose time of last change, made at this moment,
// spells "BD" at byte 1,032, where an original's volume would begin: the
// structure around it says it is not one.
TEST(PlainHfsVolume, WhoseTimeSpellsBdIsNoOriginal) {
  const std::string missing = missing_tools({"hformat", "faketime"}, "hfsutils, faketime");
  if (!missing.empty() && every_case_required()) FAIL() << missing;
  if (!missing.empty()) GTEST_SKIP() << missing;
  Folder folder;
  ASSERT_FALSE(folder.path().empty());
  const fs::path& dir = folder.path();
  write_bytes(dir / "volume.hfs", Bytes(std::size_t{1600} << 10));
  ASSERT_TRUE(output_of("cd " + quoted(dir) + " && HOME=" + quoted(dir) +
                        " TZ=UTC faketime -f '2023-09-10 09:52:04' hformat -l Test volume.hfs"));
  const Bytes volume = read_bytes(dir / "volume.hfs");
  ASSERT_EQ(text_at(volume, 1032, 2), "BD");
  const Outcome outcome = run_program(dir, {"volume.hfs", "dst.iso"});
  EXPECT_EQ(outcome.out, processing("volume.hfs") + messages::source_is_standard);
  EXPECT_EQ(outcome.status, 1);
}

INSTANTIATE_TEST_SUITE_P(MacDiscs, HybridDisc,
                         testing::Values(MacDisc{"IsoAndHfs", "-hfs", 1024, "BD"},
                                         MacDisc{"IsoAndHfsWithAnApplePartitionMap", "-hfs -part",
                                                 0, "ER"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvane::test
