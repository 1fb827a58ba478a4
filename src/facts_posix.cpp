// SPDX-License-Identifier: MIT
// File identity facts on POSIX systems that cannot tell a view from an
// ordinary file system: any name may show any device's files.
#include <sys/stat.h>
#include <unistd.h>

#include "facts.hpp"

namespace sorvane {

bool gather_facts(int fd, FileFacts& facts) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  FileName& name = facts.names[0];
  name.kind = S_ISREG(info.st_mode)   ? FileKind::regular
              : S_ISBLK(info.st_mode) ? FileKind::block_device
              : S_ISCHR(info.st_mode) ? FileKind::character_device
                                      : FileKind::other;
  name.device = static_cast<std::uint64_t>(info.st_dev);
  name.inode = static_cast<std::uint64_t>(info.st_ino);
  name.special_device = static_cast<std::uint64_t>(info.st_rdev);
  name.size = info.st_size;
  name.modified_seconds = info.st_mtime;
  name.shows.any = true;
  facts.count = 1;
  facts.terminal = ::isatty(fd) != 0;
  return true;
}

}  // namespace sorvane
