// SPDX-License-Identifier: MIT
// What Linux alone tells of an open file (platform_linux.cpp), which the
// POSIX platform adds to what fstat tells.
#pragma once

#include <cstdint>

#include "identity.hpp"

namespace sorvane {

// What fstat tells of the open descriptor `fd` (platform_posix.cpp).
bool name_facts(int fd, NameFacts& name);

// What Linux alone tells of the open descriptor `fd`, whose first name
// holds what fstat told of it: what a view draws on, the files under loop
// devices, the disks beneath its file system.
void add_linux_facts(int fd, FileFacts& facts);

// Whether a loop device reads and writes the file of `device` and `inode`
// and is in use: a file system is mounted on it or on a partition of it, or
// a program holds it.  What cannot be told counts as in use.
bool loop_over_in_use(std::uint64_t device, std::uint64_t inode);

}  // namespace sorvane
