// SPDX-License-Identifier: MIT
// Sorvane: converts a CD image of 2056-byte records into a standard ISO image
// of 2048-byte sectors.
#include <cstdio>
#include <string>
#include <vector>

#include "convert.hpp"
#include "file.hpp"
#include "progress.hpp"
#include "version.hpp"

namespace {

using namespace sorvane;

constexpr const char* usage_text =
    "This utility will convert a Mac-ISO/2056 image into standard ISO/2048 format.\n\n"
    "Usage: Sorvane source.iso dest.iso\n";

int fail(const char* message) {
  std::fputs(message, stdout);
  return 1;
}

int run(const std::vector<std::string>& args) {
  std::fputs("Sorvane " SORVANE_VERSION "\n\n", stdout);
  if (args.size() < 3) return fail(usage_text);
  const char* source_path = args[1].c_str();
  const char* destination_path = args[2].c_str();

  std::printf("Processing file: '%s'\n", source_path);
  SourceFile source;
  if (!source.open(source_path)) return fail("Can't open image!");

  DestinationFile destination;
  switch (destination.open(destination_path, source)) {
    case DestinationOpen::ok:
      break;
    case DestinationOpen::cannot_create:
      return fail("Cannot create destination file!");
    case DestinationOpen::same_file:
      return fail("Source and destination are the same file!");
  }

  const auto [record_count, remainder] = split_records(source.byte_size());
  if (remainder != 0) {
    std::fputs("\nWarning! Source image file has not multiple length of 2056\n\n", stdout);
  }

  std::fputs("Converting...", stdout);
  ConsoleProgress progress(stdout);
  progress.start();
  switch (convert_records(source, destination, record_count, progress)) {
    case Conversion::done:
      break;
    case Conversion::read_failed:
      return fail("\nCan't read image!");
    case Conversion::write_failed:
      return fail("\nCan't write file!");
  }
  if (!destination.close()) return fail("\nCan't write file!");
  progress.finish();
  std::fputs("Done!\n", stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  sorvane::prepare_process();
  return run(sorvane::command_line(argc, argv));
}
