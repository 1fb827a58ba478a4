// SPDX-License-Identifier: MIT
// Sorvane: converts a CD image of 2056-byte records into a standard ISO image
// of 2048-byte sectors.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>

#include "convert.hpp"
#include "file.hpp"
#include "process.hpp"
#include "progress.hpp"

namespace {

using namespace sorvane;

constexpr const char* usage_text =
    "This utility will convert a Mac-ISO/2056 image into standard ISO/2048 format.\n\n"
    "Usage: Sorvane source.iso dest.iso\n";

// Nothing on the run path allocates on POSIX; Windows widens the paths.  An
// allocation that fails ends the run as any failure does, with status 1.
[[noreturn]] void out_of_memory() {
  std::fputs("\nOut of memory!", stdout);
  std::exit(1);
}

int fail(const char* message) {
  std::fputs(message, stdout);
  return 1;
}

int run(std::span<char* const> args) {
  std::fputs("Sorvane " SORVANE_VERSION "\n\n", stdout);
  if (args.size() < 3) return fail(usage_text);
  const char* source_path = args[1];
  const char* destination_path = args[2];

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
    case DestinationOpen::standard_output:
      return fail("Destination and standard output are the same file!");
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
  // "Done!" means the image is on the disk, not only handed to it.
  if (!destination.flush() || !destination.close()) return fail("\nCan't write file!");
  progress.finish();
  std::fputs("Done!\n", stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  sorvane::prepare_process();
  std::set_new_handler(out_of_memory);
  return run(sorvane::command_line(argc, argv));
}
