// SPDX-License-Identifier: MIT
// The facts of file identity, gathered from an open POSIX descriptor.
#pragma once

#include "identity.hpp"

namespace sorvane {

// False where `fd` cannot even be stat'ed.
bool gather_facts(int fd, FileFacts& facts);

}  // namespace sorvane
