// SPDX-License-Identifier: MIT
// Every text the program prints, each written once: the program prints these
// and the tests and the man page are held to them.
#pragma once

namespace sorvane::messages {

inline constexpr const char* usage =
    "This utility will convert a Mac-ISO/2056 image into standard ISO/2048 format.\n\n"
    "Usage: Sorvane source.iso dest.iso\n";
inline constexpr const char* processing = "Processing file: '%s'\n";
inline constexpr const char* cannot_open_source = "Can't open image!";
inline constexpr const char* cannot_create_destination = "Cannot create destination file!";
inline constexpr const char* same_file = "Source and destination are the same file!";
inline constexpr const char* destination_is_output =
    "Destination and standard output are the same file!";
inline constexpr const char* destination_is_terminal = "Destination is a terminal!";
inline constexpr const char* destination_is_original = "Destination is a Mac-ISO/2056 image!";
inline constexpr const char* destination_is_another_disc = "Destination is another disc image!";
inline constexpr const char* destination_is_disk_image = "Destination is a disk image!";
inline constexpr const char* source_is_standard = "Source is a standard ISO/2048 image already!";
inline constexpr const char* source_is_raw = "Source is a raw CD image of 2352-byte sectors!";
inline constexpr const char* source_is_mode2 = "Source is a Mode 2 image of 2336-byte sectors!";
inline constexpr const char* size_warning =
    "\nWarning! Source image file has not multiple length of 2056\n\n";
inline constexpr const char* shorter_than_disc =
    "\nWarning! Source image file is shorter than the disc it holds\n\n";
inline constexpr const char* converting = "Converting...";
// The progress line's three columns after it: reserved, redrawn with the
// percentage (an int of two digits), and blanked before "Done!".
inline constexpr const char* progress_start = "   ";
inline constexpr const char* progress_update = "\b\b\b%02d%%";
inline constexpr const char* progress_finish = "\b\b\b   \b\b\b";
inline constexpr const char* cannot_read = "\nCan't read image!";
inline constexpr const char* cannot_write = "\nCan't write file!";
inline constexpr const char* out_of_memory = "\nOut of memory!";
inline constexpr const char* done = "Done!\n";
// Windows, in a console of the program's own, before the window closes.
inline constexpr const char* press_a_key = "\nPress a key to close this window.";
// The texts for standard error, where standard output would take the text
// into a file that must keep its bytes: the source, or an original image.
inline constexpr const char* source_is_output = "Source and standard output are the same file!";
inline constexpr const char* output_is_original = "Standard output is a Mac-ISO/2056 image!";

// What the man page lists under Messages, each as its tag: the messages that
// end a run or warn, the usage text by its last line.
inline constexpr const char* diagnostics[] = {usage,
                                              cannot_open_source,
                                              cannot_create_destination,
                                              same_file,
                                              destination_is_output,
                                              destination_is_terminal,
                                              destination_is_original,
                                              destination_is_another_disc,
                                              destination_is_disk_image,
                                              source_is_standard,
                                              source_is_raw,
                                              source_is_mode2,
                                              source_is_output,
                                              output_is_original,
                                              size_warning,
                                              shorter_than_disc,
                                              cannot_read,
                                              cannot_write,
                                              out_of_memory,
                                              press_a_key};

}  // namespace sorvane::messages
