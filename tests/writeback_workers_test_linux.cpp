// SPDX-License-Identifier: MIT
// The kernel's workers for the writeback, on the real kernel: what they are
// handed is started, a start that fails is reported however late it is
// waited for, and where a filter refuses them the thread is told so.
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform.hpp"

namespace sorvane {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t mebibyte = std::int64_t{1} << 20;

// The exit status of `body` run in a child process (-1 where the child
// could not be had or did not exit): what a child sets up for itself, as
// another user or under a filter, stays with it.
template <class Body>
int exit_status_in_child(Body body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(body());
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A child's status where it could not set itself up.
constexpr int not_set_up = 2;

class Workers : public testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() / ("sorvane-workers-" + std::to_string(::getpid()));
    file_ = NativeFile(::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(file_.is_open());
    const std::vector<std::byte> bytes(static_cast<std::size_t>(4 * mebibyte), std::byte{0x5A});
    ASSERT_EQ(write_some(file_, bytes.data(), bytes.size()), 4 * mebibyte);
  }
  void TearDown() override { fs::remove(path_); }

  // io_uring is refused by an emulator, `kernel.io_uring_disabled` and the
  // filters of many containers; CI's own kernel has it, and must use it.
  void require_workers() {
    WritebackWorkers workers;
    if (workers.start(file_, 0, mebibyte)) return;
    const char* required = std::getenv("SORVANE_KERNEL_TESTS");
    if (required != nullptr && std::string(required) == "required" && !SORVANE_EMULATED) {
      ADD_FAILURE() << "io_uring is refused on a kernel where it must be used";
    } else {
      GTEST_SKIP() << "io_uring is refused here (an emulator, kernel.io_uring_disabled or a "
                      "filter)";
    }
  }

  fs::path path_;
  NativeFile file_;
};

TEST_F(Workers, StartWhatTheyAreHandedAndSayWhenItIsStarted) {
  require_workers();
  if (IsSkipped() || HasFailure()) return;
  WritebackWorkers workers;
  for (std::int64_t window = 0; window < 4; ++window) {
    ASSERT_TRUE(workers.start(file_, window * mebibyte, mebibyte));
    if (window > 0) {
      EXPECT_TRUE(workers.started((window - 1) * mebibyte));
      EXPECT_TRUE(wait_for_writeback(file_, (window - 1) * mebibyte, mebibyte));
    }
  }
  EXPECT_TRUE(workers.started(0));  // long since reaped
  EXPECT_TRUE(workers.finish());
}

// A start on a pipe fails as sync_file_range fails there (ESPIPE): the
// failure is told at the wait for that range, at any later wait and at the
// end, as a lost write would be.
TEST_F(Workers, TellAStartThatFailedAtEveryWaitAfterIt) {
  require_workers();
  if (IsSkipped() || HasFailure()) return;
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const NativeFile reader(ends[0]);
  const NativeFile writer(ends[1]);
  WritebackWorkers workers;
  ASSERT_TRUE(workers.start(file_, 0, mebibyte));
  ASSERT_TRUE(workers.start(writer, mebibyte, mebibyte));
  EXPECT_FALSE(workers.started(mebibyte));
  EXPECT_FALSE(workers.started(0));
  EXPECT_FALSE(workers.finish());
}

// A user at the limit of processes gets no worker: the kernel cancels the
// start, which is no lost write, and the thread starts what follows.
TEST_F(Workers, WithNoWorkerToBeHadLeaveTheStartsToTheThread) {
  require_workers();
  if (IsSkipped() || HasFailure()) return;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as a user at its limit of processes";
  const int status = exit_status_in_child([this] {
    constexpr id_t nobody = 65534;
    const rlimit none{0, 0};
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0 ||
        ::setrlimit(RLIMIT_NPROC, &none) != 0) {
      return not_set_up;
    }
    WritebackWorkers workers;
    const bool handed = workers.start(file_, 0, mebibyte);
    const bool not_failed = workers.started(0);
    const bool refused_after = !workers.start(file_, mebibyte, mebibyte);
    return handed && not_failed && refused_after && workers.finish() ? 0 : 1;
  });
  ASSERT_NE(status, not_set_up) << "could not become a user at its limit of processes";
  EXPECT_EQ(status, 0);
}

// Under a filter that refuses io_uring_setup, as a container's may, nothing
// is handed over and nothing waits: the thread starts the windows itself.
TEST_F(Workers, RefusedByAFilterTakeNothing) {
  const int status = exit_status_in_child([this] {
    sock_filter refuse[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(refuse)), refuse};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      return not_set_up;
    }
    WritebackWorkers workers;
    const bool refused = !workers.start(file_, 0, mebibyte) && !workers.start(file_, 0, mebibyte);
    return refused && workers.started(0) && workers.finish() ? 0 : 1;
  });
  if (status == not_set_up) GTEST_SKIP() << "no seccomp filter can be set here";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace sorvane
