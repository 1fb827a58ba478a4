// SPDX-License-Identifier: MIT
// The process around a run: its standard descriptors, output and arguments.
#pragma once

#include <span>

namespace sorvane {

// Readies the process for a run as a shell or a script starts it: standard
// input, output and error are open, so no file of the run can take their
// place; every piece of text reaches the output as it is printed, so a log
// shows where a killed run stopped; the console shows the paths as they are
// spelled; and a write past the file size limit, or to an output whose reader
// has gone, fails instead of ending the process.  False where the standard
// descriptors cannot all be had: nothing may then be opened or printed.
bool prepare_process();

// The command-line arguments, program name first, as the byte strings the
// platform's file names are made of (UTF-8 on Windows).  POSIX uses `argv`
// in place, so that reading the command line cannot fail.
std::span<char* const> command_line(int argc, char** argv);

}  // namespace sorvane
