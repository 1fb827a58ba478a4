// SPDX-License-Identifier: MIT
// The one read loop and the one write loop over a platform's partial
// transfers, and the one retry of an interrupted call.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sorvane {

// The rule for interrupted calls.  The program sets no signal handler, so
// a call is interrupted only where the process is stopped and resumed (a job
// control stop, a debugger) and the call then fails with EINTR instead of
// going on.  The calls that wait for a file, a device or the disk (open,
// read, write, ftruncate, fsync, fdatasync, sync_file_range, io_uring_enter,
// fcntl's F_FULLFSYNC) are made through retry_on_eintr; close never is, as
// its descriptor is gone whatever it returns; calls that do not wait
// (fstat, lseek, ioctl, isatty, fcntl's flags) are not.
//
// Calls `call` again while it fails with EINTR; returns its last result.
template <class Call>
auto retry_on_eintr(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// `read_some(data, size)` and `write_some(data, size)` behave like POSIX read
// and write: a count of bytes moved, 0 at the end, or -1 with errno set.

// Reads until `buffer` is full, the source ends or a read fails; an
// interrupted read is retried.  Returns the bytes read.
template <class ReadSome>
std::int64_t read_full(std::span<std::byte> buffer, ReadSome read_some) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::int64_t n = retry_on_eintr(
        [&]() -> std::int64_t { return read_some(buffer.data() + done, buffer.size() - done); });
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

// Writes all of `bytes`, continuing partial writes and retrying interrupted
// ones.  Fails on an error or on a write that makes no progress.
template <class WriteSome>
bool write_all(std::span<const std::byte> bytes, WriteSome write_some) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::int64_t n = retry_on_eintr(
        [&]() -> std::int64_t { return write_some(bytes.data() + done, bytes.size() - done); });
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace sorvane
