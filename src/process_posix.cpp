// SPDX-License-Identifier: MIT
// The process on POSIX.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "process.hpp"

namespace sorvane {

bool prepare_process() {
  // A descriptor the caller closed (`>&-`) would be the next one opened: the
  // destination would then receive the progress text.
  for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(standard, F_GETFD) == -1 && errno == EBADF) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null != standard) {
        if (null >= 0) ::close(null);
        return false;
      }
    }
  }
  // One write per piece of text, which at one update per 128 records is
  // nothing beside the records' own writes.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // The image is the job and the text only reports it: a reader of the text
  // that leaves (`| head`, a pager) must not end the conversion, and a full
  // destination must end it with its message, not with SIGXFSZ.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  return true;
}

std::span<char* const> command_line(int argc, char** argv) {
  return {argv, static_cast<std::size_t>(argc)};
}

}  // namespace sorvane
