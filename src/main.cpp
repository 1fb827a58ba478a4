// SPDX-License-Identifier: MIT
// Sorvane: converts a CD image of 2056-byte records into a standard ISO image
// of 2048-byte sectors.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>
#include <string_view>

#include "convert.hpp"
#include "files.hpp"
#include "messages.hpp"
#include "platform.hpp"
#include "progress.hpp"
#include "shown_path.hpp"

namespace {

using namespace sorvane;

// Nothing on the run path allocates on POSIX; Windows widens the paths.  An
// allocation that fails ends the run as any failure does, with status 1.
[[noreturn]] void out_of_memory() {
  std::fputs(messages::out_of_memory, stdout);
  std::exit(1);
}

int fail(const char* message) {
  std::fputs(message, stdout);
  return 1;
}

const char* message(Refusal refused) {
  switch (refused) {
    case Refusal::none:
      break;
    case Refusal::cannot_create:
      return messages::cannot_create_destination;
    case Refusal::same_file:
      return messages::same_file;
    case Refusal::standard_output:
      return messages::destination_is_output;
    case Refusal::terminal:
      return messages::destination_is_terminal;
    case Refusal::original:
      return messages::destination_is_original;
    case Refusal::another_disc:
      return messages::destination_is_another_disc;
    case Refusal::disk_image:
      return messages::destination_is_disk_image;
    case Refusal::source_is_output:
      return messages::source_is_output;
    case Refusal::output_is_original:
      return messages::output_is_original;
  }
  return nullptr;
}

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// "Processing file: '%s'\n" with the path as shown.
void print_processing(const char* path) {
  const std::string_view format = messages::processing;
  const std::size_t at = format.find("%s");
  print(format.substr(0, at));
  show_path(path, print);
  print(format.substr(at + 2));
}

int run(std::span<char* const> args) {
  // The source is opened first, unseen, so that text meant for a standard
  // output that is the source's own file, or an original image, goes nowhere
  // near it.
  // The files' facts and buffers stay out of the stack, which may be small.
  static SourceFile source;
  static StandardOutput output;
  static DestinationFile destination;
  const bool source_open = args.size() >= 3 && source.open(args[1]);
  output.gather();
  if (const Refusal refused = output_refusal({.source = source_open ? &source.facts() : nullptr,
                                              .source_head = source.head(),
                                              .source_size = source.byte_size(),
                                              .output = output.facts(),
                                              .output_head = output.head()});
      refused != Refusal::none) {
    std::fputs(message(refused), stderr);
    return 1;
  }

  std::fputs("Sorvane " SORVANE_VERSION "\n\n", stdout);
  if (args.size() < 3) return fail(messages::usage);
  const char* source_path = args[1];
  const char* destination_path = args[2];
  print_processing(source_path);
  if (!source_open) return fail(messages::cannot_open_source);
  // Plainly another format: converting it would make garbage.
  switch (source.format()) {
    case ImageFormat::unknown:
    case ImageFormat::original:
      break;
    case ImageFormat::plain:
      return fail(messages::source_is_standard);
    case ImageFormat::raw_2352:
      return fail(messages::source_is_raw);
    case ImageFormat::mode2_2336:
      return fail(messages::source_is_mode2);
  }

  const auto [record_count, remainder] = split_records(source.byte_size());
  output.retell();
  if (const char* refused =
          message(destination.open(destination_path, source, output, record_count * sector_size))) {
    return fail(refused);
  }
  if (remainder != 0) std::fputs(messages::size_warning, stdout);
  if (source.shorter_than_its_disc()) std::fputs(messages::shorter_than_disc, stdout);

  std::fputs(messages::converting, stdout);
  ConsoleProgress progress(stdout);
  progress.start();
  switch (convert_records(source, destination, record_count, progress)) {
    case Conversion::done:
      break;
    case Conversion::read_failed:
      return fail(messages::cannot_read);
    case Conversion::write_failed:
      return fail(messages::cannot_write);
  }
  // What was measured is all that was read: a source still being written
  // has more, or other bytes, than its image holds.
  if (!source.unchanged()) return fail(messages::cannot_read);
  // "Done!" means the image is on the disk, not only handed to it.
  if (!destination.complete()) return fail(messages::cannot_write);
  progress.finish();
  std::fputs(messages::done, stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!sorvane::prepare_process()) return 1;
  std::set_new_handler(out_of_memory);
  return run(sorvane::command_line(argc, argv));
}
