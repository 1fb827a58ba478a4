// SPDX-License-Identifier: MIT
// The writeback's workers on Linux: an io_uring whose requests to start the
// writeback of a range (IORING_OP_SYNC_FILE_RANGE) the kernel always
// carries out on a worker of its own, not on the thread that submits them.
// Through the system calls themselves, as the C library has no wrapper.
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

#include "io_loop.hpp"
#include "platform.hpp"

namespace sorvane {

namespace {

int descriptor(const NativeFile& file) {
  return static_cast<int>(file.get());
}

long enter(int ring, unsigned submit, unsigned complete, unsigned flags) {
  return retry_on_eintr(
      [&] { return ::syscall(__NR_io_uring_enter, ring, submit, complete, flags, nullptr, 0); });
}

// A mapping of the ring's memory, unmapped on destruction.
class Mapping {
 public:
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (at_ != nullptr) ::munmap(at_, size_);
  }
  bool map(int ring, std::size_t size, off_t what) {
    void* mapped =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring, what);
    if (mapped == MAP_FAILED) return false;
    at_ = static_cast<std::byte*>(mapped);
    size_ = size;
    return true;
  }
  template <typename T>
  T* at(std::size_t offset) const {
    return reinterpret_cast<T*>(at_ +
                                offset);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  }

 private:
  std::byte* at_ = nullptr;
  std::size_t size_ = 0;
};

std::atomic_ref<unsigned> shared(unsigned& field) {
  return std::atomic_ref<unsigned>(field);
}

}  // namespace

// Two windows are in the workers' hands at most; the rest is room.
struct WritebackWorkers::Ring {
  static constexpr unsigned entries = 4;

  NativeFile ring;
  Mapping rings;  // the submission and completion rings, in one mapping
  Mapping requests;
  io_uring_params params{};
  std::int64_t in_hand[entries]{};  // the offsets handed over, not yet reaped
  unsigned in_hand_count = 0;
  bool closed = false;  // takes no more requests
  bool failed = false;  // a start failed: a lost write, which ends the run

  bool set_up();
  bool submit(int file, std::int64_t offset, std::int64_t length);
  bool holds(std::int64_t offset) const;
  void reap();
  // Reaps until the range handed over at `offset`, or every one where it is
  // -1, is started.
  bool wait_for(std::int64_t offset);
};

bool WritebackWorkers::Ring::set_up() {
  const long fd = ::syscall(__NR_io_uring_setup, entries, &params);
  if (fd < 0) return false;
  ring = NativeFile(fd);
  // One mapping for both rings (5.4), and a kernel that tells which
  // requests it takes (5.6) and takes this one.
  if ((params.features & IORING_FEAT_SINGLE_MMAP) == 0) return false;
  constexpr unsigned operations = 256;
  alignas(io_uring_probe)
      std::byte probe_bytes[sizeof(io_uring_probe) + operations * sizeof(io_uring_probe_op)]{};
  auto* probe = reinterpret_cast<io_uring_probe*>(probe_bytes);  // NOLINT
  if (::syscall(__NR_io_uring_register, fd, IORING_REGISTER_PROBE, probe, operations) != 0 ||
      probe->ops_len <= IORING_OP_SYNC_FILE_RANGE ||
      (probe->ops[IORING_OP_SYNC_FILE_RANGE].flags & IO_URING_OP_SUPPORTED) == 0) {
    return false;
  }
  const std::size_t size =
      std::max<std::size_t>(params.sq_off.array + params.sq_entries * sizeof(unsigned),
                            params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe));
  return rings.map(static_cast<int>(fd), size, IORING_OFF_SQ_RING) &&
         requests.map(static_cast<int>(fd), params.sq_entries * sizeof(io_uring_sqe),
                      IORING_OFF_SQES);
}

bool WritebackWorkers::Ring::submit(int file, std::int64_t offset, std::int64_t length) {
  if (closed || in_hand_count == entries) return false;
  const unsigned tail = *rings.at<unsigned>(params.sq_off.tail);
  const unsigned index = tail & *rings.at<unsigned>(params.sq_off.ring_mask);
  io_uring_sqe& request = requests.at<io_uring_sqe>(0)[index];
  std::memset(&request, 0, sizeof request);
  request.opcode = IORING_OP_SYNC_FILE_RANGE;
  request.fd = file;
  request.off = static_cast<std::uint64_t>(offset);
  request.len = static_cast<std::uint32_t>(length);
  request.sync_range_flags = SYNC_FILE_RANGE_WRITE;
  request.user_data = static_cast<std::uint64_t>(offset);
  rings.at<unsigned>(params.sq_off.array)[index] = index;
  shared(*rings.at<unsigned>(params.sq_off.tail)).store(tail + 1, std::memory_order_release);
  if (enter(descriptor(ring), 1, 0, 0) != 1) {
    // The request may still sit in the ring: nothing more is submitted
    // through it, so it is never carried out.
    closed = true;
    return false;
  }
  in_hand[in_hand_count++] = offset;
  return true;
}

bool WritebackWorkers::Ring::holds(std::int64_t offset) const {
  return std::find(in_hand, in_hand + in_hand_count, offset) != in_hand + in_hand_count;
}

void WritebackWorkers::Ring::reap() {
  unsigned head = *rings.at<unsigned>(params.cq_off.head);
  const unsigned tail =
      shared(*rings.at<unsigned>(params.cq_off.tail)).load(std::memory_order_acquire);
  const unsigned mask = *rings.at<unsigned>(params.cq_off.ring_mask);
  for (; head != tail; ++head) {
    const io_uring_cqe& completion = rings.at<io_uring_cqe>(params.cq_off.cqes)[head & mask];
    if (completion.res == -ECANCELED || completion.res == -EAGAIN) {
      // Not started: the kernel had no worker to give (a user at the limit
      // of processes).  Nothing is lost, as the wait for the range writes
      // it too; the thread starts the windows from here on.
      closed = true;
    } else if (completion.res < 0) {
      failed = true;
    }
    const auto offset = static_cast<std::int64_t>(completion.user_data);
    std::int64_t* const end = in_hand + in_hand_count;
    std::int64_t* const found = std::find(in_hand, end, offset);
    if (found != end) {
      *found = *(end - 1);
      --in_hand_count;
    }
  }
  shared(*rings.at<unsigned>(params.cq_off.head)).store(head, std::memory_order_release);
}

bool WritebackWorkers::Ring::wait_for(std::int64_t offset) {
  for (;;) {
    reap();
    if (failed) return false;
    if (offset < 0 ? in_hand_count == 0 : !holds(offset)) return true;
    if (enter(descriptor(ring), 0, 1, IORING_ENTER_GETEVENTS) < 0) return false;
  }
}

WritebackWorkers::~WritebackWorkers() {
  if (ring_ == nullptr) return;
  finish();
  delete ring_;
}

bool WritebackWorkers::start(const NativeFile& file, std::int64_t offset, std::int64_t length) {
  if (refused_) return false;
  if (ring_ == nullptr) {
    ring_ = new (std::nothrow) Ring;
    if (ring_ == nullptr || !ring_->set_up()) {
      delete ring_;
      ring_ = nullptr;
      refused_ = true;
      return false;
    }
  }
  return ring_->submit(descriptor(file), offset, length);
}

bool WritebackWorkers::started(std::int64_t offset) {
  return ring_ == nullptr || ring_->wait_for(offset);
}

bool WritebackWorkers::finish() {
  return ring_ == nullptr || ring_->wait_for(-1);
}

}  // namespace sorvane
