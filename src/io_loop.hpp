// SPDX-License-Identifier: MIT
// The one read loop and the one write loop over a platform's partial
// transfers, and the one retry of an interrupted call.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sorvane {

// Calls `call` again while it fails with EINTR, as POSIX calls that a
// signal interrupts do; returns its last result.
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
