// Runs the built program in a temporary folder and compares its standard
// output, standard error, exit status and the files it leaves, byte for byte.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "image.hpp"

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Bytes read_bytes(const fs::path& path) {
  const std::string text = read_text(path);
  Bytes bytes(text.size());
  std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Runs the program in `dir` with stdin closed off; `file_size_limit`, when
// set, makes writes past it fail with EFBIG.
Outcome run_program(const fs::path& dir, const std::vector<std::string>& args,
                    std::optional<rlim_t> file_size_limit = std::nullopt) {
  const fs::path out_path = dir / ".stdout";
  const fs::path err_path = dir / ".stderr";
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (file_size_limit) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*file_size_limit, *file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv{const_cast<char*>(SORVANE_PROGRAM)};
    for (const auto& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(SORVANE_PROGRAM, argv.data());
    _exit(127);
  }
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  Outcome outcome;
  outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  outcome.out = read_text(out_path);
  outcome.err = read_text(err_path);
  fs::remove(out_path);
  fs::remove(err_path);
  return outcome;
}

const std::string banner = "Sorvane " SORVANE_EXPECTED_VERSION "\n\n";
const std::string usage =
    banner +
    "This utility will convert a Mac-ISO/2056 image into standard ISO/2048 format.\n\n"
    "Usage: Sorvane source.iso dest.iso\n";
const std::string warning = "\nWarning! Source image file has not multiple length of 2056\n\n";

std::string processing(const std::string& path) {
  return banner + "Processing file: '" + path + "'\n";
}

// The progress line drawn for `record_count` records, up to and including the
// update before `last_record`.
std::string updates(std::int64_t record_count, std::int64_t last_record) {
  std::string text = "   ";
  for (std::int64_t k = 0; k < record_count && k <= last_record; k += 128) {
    const std::int64_t percent = k * 100 / record_count;
    text += "\b\b\b" + std::to_string(percent / 10) + std::to_string(percent % 10) + "%";
  }
  return text;
}

std::string converted(const std::string& path, std::int64_t record_count, bool warned = false) {
  return processing(path) + (warned ? warning : "") + "Converting..." +
         updates(record_count, record_count) + "\b\b\b   \b\b\bDone!\n";
}

class Folder {
 public:
  Folder() {
    std::string name = (fs::temp_directory_path() / "sorvane-cli-XXXXXX").string();
    path_ = mkdtemp(name.data());
  }
  ~Folder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Case {
  const char* name;
  std::function<void(const fs::path&)> setup;
  std::vector<std::string> args;
  std::string expected_out;
  int expected_status;
  // Checks what the run left in the folder; an absent file is given as nullopt.
  std::function<void(const fs::path&)> check;
  std::optional<rlim_t> file_size_limit = std::nullopt;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::function<void(const fs::path&)> image_of(std::int64_t records, std::int64_t extra = 0,
                                              const char* name = "src.iso") {
  return [=](const fs::path& dir) { write_bytes(dir / name, test::make_image(records, extra)); };
}

std::function<void(const fs::path&)> all_of(
    std::vector<std::function<void(const fs::path&)>> steps) {
  return [=](const fs::path& dir) {
    for (const auto& step : steps)
      step(dir);
  };
}

void expect_file(const fs::path& path, const Bytes& bytes) {
  ASSERT_TRUE(fs::exists(fs::symlink_status(path))) << path;
  EXPECT_TRUE(read_bytes(path) == bytes) << path << " differs";
}

// The destination holds the first `sectors` sectors of a `records`-record image.
std::function<void(const fs::path&)> destination_holds(std::int64_t records, std::int64_t sectors,
                                                       std::int64_t extra = 0,
                                                       const char* name = "dst.iso") {
  return [=](const fs::path& dir) {
    expect_file(dir / name, test::expected_sectors(test::make_image(records, extra), sectors));
  };
}

std::function<void(const fs::path&)> source_unchanged(std::int64_t records,
                                                      const char* name = "src.iso") {
  return [=](const fs::path& dir) { expect_file(dir / name, test::make_image(records)); };
}

std::function<void(const fs::path&)> absent(const char* name) {
  return [=](const fs::path& dir) { EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))); };
}

const Bytes old_bytes = test::make_image(0, 5000);

const Case cases[] = {
    {"NoArguments", {}, {}, usage, 1, absent("dst.iso")},
    {"OneArgument", image_of(1), {"src.iso"}, usage, 1, absent("dst.iso")},
    {"MissingSourceLeavesDestinationAlone",
     [](const fs::path& dir) { write_bytes(dir / "dst.iso", old_bytes); },
     {"missing.iso", "dst.iso"},
     processing("missing.iso") + "Can't open image!",
     1,
     [](const fs::path& dir) { expect_file(dir / "dst.iso", old_bytes); }},
    {"MissingSourceCreatesNothing",
     {},
     {"missing.iso", "dst.iso"},
     processing("missing.iso") + "Can't open image!",
     1,
     absent("dst.iso")},
    {"DestinationInMissingFolder",
     image_of(3),
     {"src.iso", "no/such/dst.iso"},
     processing("src.iso") + "Cannot create destination file!",
     1,
     source_unchanged(3)},
    {"DestinationIsAFolder",
     all_of({image_of(3), [](const fs::path& dir) { fs::create_directory(dir / "dst.iso"); }}),
     {"src.iso", "dst.iso"},
     processing("src.iso") + "Cannot create destination file!",
     1,
     source_unchanged(3)},
    {"EmptySource",
     image_of(0),
     {"src.iso", "dst.iso"},
     converted("src.iso", 0),
     0,
     destination_holds(0, 0)},
    {"SourceShorterThanARecord",
     image_of(0, 2055),
     {"src.iso", "dst.iso"},
     converted("src.iso", 0, true),
     0,
     destination_holds(0, 0, 2055)},
    {"OneRecord",
     image_of(1),
     {"src.iso", "dst.iso"},
     converted("src.iso", 1),
     0,
     destination_holds(1, 1)},
    {"128Records",
     image_of(128),
     {"src.iso", "dst.iso"},
     converted("src.iso", 128),
     0,
     destination_holds(128, 128)},
    {"129Records",
     image_of(129),
     {"src.iso", "dst.iso"},
     converted("src.iso", 129),
     0,
     destination_holds(129, 129)},
    {"300Records",
     image_of(300),
     {"src.iso", "dst.iso"},
     converted("src.iso", 300),
     0,
     destination_holds(300, 300)},
    {"ThreeRecordsAndATail",
     image_of(3, 100),
     {"src.iso", "dst.iso"},
     converted("src.iso", 3, true),
     0,
     destination_holds(3, 3, 100)},
    {"ExtraArgumentsAreIgnored",
     image_of(3),
     {"src.iso", "dst.iso", "more", "-x"},
     converted("src.iso", 3),
     0,
     destination_holds(3, 3)},
    {"LongerDestinationIsEmptiedFirst",
     all_of({image_of(2),
             [](const fs::path& dir) { write_bytes(dir / "dst.iso", test::make_image(9)); }}),
     {"src.iso", "dst.iso"},
     converted("src.iso", 2),
     0,
     destination_holds(2, 2)},
    {"DestinationIsDevNull",
     image_of(129),
     {"src.iso", "/dev/null"},
     converted("src.iso", 129),
     0,
     source_unchanged(129)},
    {"SameFileSamePath",
     image_of(3),
     {"src.iso", "src.iso"},
     processing("src.iso") + "Source and destination are the same file!",
     1,
     source_unchanged(3)},
    {"SameFileOtherSpelling",
     image_of(3),
     {"src.iso", "./src.iso"},
     processing("src.iso") + "Source and destination are the same file!",
     1,
     source_unchanged(3)},
    {"SameFileHardLink",
     all_of({image_of(3),
             [](const fs::path& dir) { fs::create_hard_link(dir / "src.iso", dir / "dst.iso"); }}),
     {"src.iso", "dst.iso"},
     processing("src.iso") + "Source and destination are the same file!",
     1,
     source_unchanged(3)},
    {"SameFileSymbolicLink",
     all_of({image_of(3),
             [](const fs::path& dir) { fs::create_symlink("src.iso", dir / "dst.iso"); }}),
     {"src.iso", "dst.iso"},
     processing("src.iso") + "Source and destination are the same file!",
     1,
     source_unchanged(3)},
    {"DiskFull",
     image_of(300),
     {"src.iso", "/dev/full"},
     processing("src.iso") + "Converting..." + updates(300, 0) + "\nCan't write file!",
     1,
     source_unchanged(300)},
    {"WriteFailsMidRunKeepingEarlierSectors",
     image_of(300),
     {"src.iso", "dst.iso"},
     processing("src.iso") + "Converting..." + updates(300, 200) + "\nCan't write file!",
     1,
     destination_holds(300, 200),
     200 * 2048},
    {"PipeAsSource",
     [](const fs::path& dir) { mkfifo((dir / "pipe").c_str(), 0644); },
     {"pipe", "dst.iso"},
     processing("pipe") + "Can't open image!",
     1,
     absent("dst.iso")},
    {"FolderAsSource",
     [](const fs::path& dir) { fs::create_directory(dir / "folder"); },
     {"folder", "dst.iso"},
     processing("folder") + "Can't open image!",
     1,
     absent("dst.iso")},
    {"CharacterDeviceAsSource",
     {},
     {"/dev/zero", "dst.iso"},
     processing("/dev/zero") + "Can't open image!",
     1,
     absent("dst.iso")},
    {"PathWithPercentSigns",
     image_of(2, 0, "100%s %d%%.iso"),
     {"100%s %d%%.iso", "dst.iso"},
     converted("100%s %d%%.iso", 2),
     0,
     destination_holds(2, 2)},
};

class Program : public testing::TestWithParam<Case> {};

TEST_P(Program, PrintsExitsAndLeavesFilesExactly) {
  const Case& c = GetParam();
  Folder folder;
  if (c.setup) c.setup(folder.path());
  const Outcome outcome = run_program(folder.path(), c.args, c.file_size_limit);
  EXPECT_EQ(outcome.out, c.expected_out);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, c.expected_status);
  if (c.check) c.check(folder.path());
}

INSTANTIATE_TEST_SUITE_P(Cases, Program, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvane
