// SPDX-License-Identifier: MIT
// The platform's calls that move a descriptor's written bytes to its disk.
// Each returns false on any error of a call that ran: a disk reports a lost
// write only once, to the first call that asks.
#pragma once

#include <cstdint>

namespace sorvane {

// Whether the platform can start and wait for the writeback of parts of
// this descriptor's file; asked once, before anything is written.
bool can_write_back(int fd);
bool start_writeback(int fd, std::int64_t offset, std::int64_t length);
bool wait_for_writeback(int fd, std::int64_t offset, std::int64_t length);
// Waits until the device, its own cache included, holds the file's data.
bool flush_to_disk(int fd);

}  // namespace sorvane
