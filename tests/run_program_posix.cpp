// SPDX-License-Identifier: MIT
// Runs the program on POSIX: fork and exec, output captured through pipes,
// which no file size limit affects.
#include <fcntl.h>
#ifdef __linux__
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif
#include <poll.h>
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "program.hpp"

namespace sorvane::test {

namespace {

// Reads both pipes to their ends, whichever has something to say.
void drain(int out_fd, int err_fd, Outcome& outcome) {
  pollfd fds[] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* texts[] = {&outcome.out, &outcome.err};
  int open_count = 2;
  char chunk[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        texts[i]->append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

// Sets `resource`, soft and hard, to `bytes` where it is given.
void limit(int resource, std::optional<std::int64_t> bytes) {
  if (!bytes) return;
  const rlimit both{static_cast<rlim_t>(*bytes), static_cast<rlim_t>(*bytes)};
  setrlimit(resource, &both);
}

// Leaves out of the capabilities that the program will start with the two
// that pass file permissions: root's are its bounding set, and none are
// inherited.  The child ends where it cannot.
void drop_permission_override() {
#ifdef __linux__
  __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) _exit(126);
  for (auto& half : data)
    half.inheritable = 0;
  if (syscall(SYS_capset, &header, data) == 0 &&
      prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0 &&
      prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
      prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0) {
    return;
  }
#endif
  _exit(126);
}

// Whether `child` has ended; it is left to be waited for.
bool has_ended(pid_t child) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child;
}

// Waits, for a minute at most, until the file at `path` holds `text` or
// `child` has ended without printing it.
void wait_for_text(const fs::path& path, const std::string& text, pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (read_text(path).find(text) == std::string::npos && !has_ended(child) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

Outcome run_program(const fs::path& dir, const std::vector<std::string>& args,
                    const Conditions& conditions) {
  int out_pipe[2];
  int err_pipe[2];
  int gone_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(gone_pipe) != 0) return {};
  close(gone_pipe[0]);  // before the program can write anything
  const fs::path log = dir / "out.log";
  const int terminal = conditions.controlling_terminal ? posix_openpt(O_RDWR | O_NOCTTY) : -1;
  if (terminal >= 0 && (grantpt(terminal) != 0 || unlockpt(terminal) != 0)) return {};
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    // The first terminal a session leader opens becomes its controlling one;
    // it stays open, above the standard descriptors, until the program ends.
    const int controlling = terminal >= 0 && setsid() >= 0 ? open(ptsname(terminal), O_RDWR) : -1;
    if (terminal >= 0 && controlling < 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    int file = conditions.output_to_file ? open(log.c_str(), O_WRONLY | O_CREAT, 0644) : -1;
    if (!conditions.output_appended_to.empty()) {
      file = open(conditions.output_appended_to.c_str(), O_WRONLY | O_APPEND);
    }
    dup2(in, 0);
    dup2(file >= 0 ? file : conditions.output_reader_gone ? gone_pipe[1] : out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (const int fd :
         {in, file, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], gone_pipe[1]}) {
      if (fd > 2) close(fd);
    }
#ifdef __linux__
    // Private first, so that the empty /dev reaches no other namespace.
    if (conditions.without_dev_null &&
        (unshare(CLONE_NEWNS) != 0 ||
         mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0)) {
      _exit(126);
    }
    if (conditions.without_proc &&
        (unshare(CLONE_NEWNS) != 0 ||
         mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0)) {
      _exit(126);
    }
    if (conditions.stacked_mounts > 0) {
      if (unshare(CLONE_NEWNS) != 0 ||
          mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        _exit(126);
      }
      for (int i = 0; i < conditions.stacked_mounts; ++i) {
        if (mount("tmpfs", "stack", "tmpfs", 0, "size=4k") != 0) _exit(126);
      }
    }
#else
    if (conditions.without_dev_null || conditions.stacked_mounts > 0 || conditions.without_proc)
      _exit(126);
#endif
    for (const int fd : conditions.closed_descriptors)
      close(fd);
    // A shell starts a program with these at their defaults, whatever the
    // test runner has made of them: SIGPIPE and SIGXFSZ end the process.
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    limit(RLIMIT_FSIZE, conditions.file_size_limit);
    limit(RLIMIT_AS, conditions.address_space_limit);
    limit(RLIMIT_STACK, conditions.stack_limit);
    limit(RLIMIT_NOFILE, conditions.open_files_limit);
    if (conditions.without_permission_override) drop_permission_override();
    if (!conditions.faults.empty()) {
      setenv("LD_PRELOAD", SORVANE_FAULT_SHIM, 1);
      // The shim comes before the sanitizer runtime in a sanitized build.
      setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
      for (const auto& fault : conditions.faults)
        putenv(const_cast<char*>(fault.c_str()));
    }
    // The program, after the emulator that runs it where there is one.
    std::vector<char*> argv;
    for (const char* word : {SORVANE_PROGRAM_COMMAND})
      argv.push_back(const_cast<char*>(word));
    for (const auto& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(gone_pipe[1]);
  Outcome outcome;
  if (!conditions.kill_once_printed.empty()) {
    wait_for_text(log, conditions.kill_once_printed, child);
    kill(child, conditions.kill_signal);
  }
  drain(out_pipe[0], err_pipe[0], outcome);
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  // Only now: the terminal's hang-up would end the session's programs.
  if (terminal >= 0) close(terminal);
  outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  if (conditions.output_to_file) outcome.out = read_text(log);
  return outcome;
}

}  // namespace sorvane::test
