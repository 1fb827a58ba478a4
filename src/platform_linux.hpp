// SPDX-License-Identifier: MIT
// What Linux alone tells of an open file (platform_linux.cpp), which the
// POSIX platform adds to what fstat tells.
#pragma once

#include "identity.hpp"

namespace sorvane {

// What fstat tells of the open descriptor `fd` (platform_posix.cpp).
bool name_facts(int fd, NameFacts& name);

// What Linux alone tells of the open descriptor `fd`, whose first name
// holds what fstat told of it: what a view draws on, the files under loop
// devices, the disks beneath its file system.
void add_linux_facts(int fd, FileFacts& facts);

}  // namespace sorvane
