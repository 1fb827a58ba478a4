// SPDX-License-Identifier: MIT
// How the FUSE disks of the tests and the bench are served: on one thread,
// so that their writes come one after another, and with a mount table entry
// that names the file they keep their bytes in, as fuse2fs and ntfs-3g name
// theirs.  Sorvane then knows what a loop device over such a disk holds; a
// disk that named nothing would be refused as one whose contents cannot be
// told.  Included after <fuse.h> and the FUSE version it asks for.
#pragma once

#include <cstdlib>
#include <string>

inline int serve_fuse_disk(const char* program, char* mount_point, const char* backing_file,
                           const fuse_operations& operations) {
  char* const real = realpath(backing_file, nullptr);
  std::string fsname = std::string("fsname=") + (real != nullptr ? real : backing_file);
  std::free(real);
  std::string name = program;
  char single_thread[] = "-s";
  char option[] = "-o";
  char* fuse_args[] = {name.data(), mount_point, single_thread, option, fsname.data(), nullptr};
  return fuse_main(5, fuse_args, &operations, nullptr);
}
