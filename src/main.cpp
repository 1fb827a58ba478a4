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
    case Refusal::source_is_output:
      return messages::source_is_output;
    case Refusal::output_is_original:
      return messages::output_is_original;
    case Refusal::usage:
      return messages::usage;
    case Refusal::cannot_open_source:
      return messages::cannot_open_source;
    case Refusal::source_is_standard:
      return messages::source_is_standard;
    case Refusal::source_is_raw:
      return messages::source_is_raw;
    case Refusal::source_is_mode2:
      return messages::source_is_mode2;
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
  // Gathered: the source, opened first and unseen, so that text meant for a
  // standard output that is the source's own file, or an original image,
  // goes nowhere near it; and standard output.  The files' facts and
  // buffers stay out of the stack, which may be small.
  static SourceFile source;
  static StandardOutput output;
  static DestinationFile destination;
  const bool two_paths = args.size() >= 3;
  const bool source_open = two_paths && source.open(args[1]);
  output.gather();
  RunFacts facts{.two_paths = two_paths,
                 .source = source_open ? &source.facts() : nullptr,
                 .source_head = source.head(),
                 .source_size = source.byte_size(),
                 .output = output.facts(),
                 .output_head = output.head()};

  // Decided, and told where each refusal is told.
  Refusal refused = refusal(facts);
  if (told_on_standard_error(refused)) {
    std::fputs(message(refused), stderr);
    return 1;
  }
  std::fputs("Sorvane " SORVANE_VERSION "\n\n", stdout);
  if (refused == Refusal::usage) return fail(messages::usage);
  print_processing(args[1]);
  if (refused != Refusal::none) return fail(message(refused));

  // The destination, looked at before anything is made there, then made
  // where it is new and looked at again as it is.
  const auto [record_count, remainder] = split_records(source.byte_size());
  output.retell();
  destination.look_at(args[2]);
  facts.destination = &destination.facts();
  if (refused = refusal(facts); refused != Refusal::none) return fail(message(refused));
  if (destination.is_new()) {
    destination.create(args[2]);
    if (refused = refusal(facts); refused != Refusal::none) return fail(message(refused));
  }

  // Acted on.
  if (!destination.prepare(source)) return fail(messages::same_file);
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
