// Running the built program as a user would, in a folder of its own, and
// the console text it is expected to print.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "image.hpp"

namespace sorvane::test {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline Bytes read_bytes(const fs::path& path) {
  const std::string text = read_text(path);
  Bytes bytes;
  bytes.reserve(text.size());
  for (const char c : text)
    bytes.push_back(static_cast<std::byte>(c));
  return bytes;
}

inline void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

struct Conditions {
  // Writes past this many bytes fail with EFBIG (SIGXFSZ ignored).
  std::optional<rlim_t> file_size_limit = std::nullopt;
  // Settings of the fault shim, which is preloaded when there are any.
  std::vector<std::string> faults = {};
};

// Reads both pipes to their ends, whichever has something to say.
inline void drain(int out_fd, int err_fd, Outcome& outcome) {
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

// Runs the program in `dir` with standard input from /dev/null and its
// output and errors captured through pipes, which no file size limit affects.
inline Outcome run_program(const fs::path& dir, const std::vector<std::string>& args,
                           const Conditions& conditions = {}) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (const int fd : {in, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    if (conditions.file_size_limit) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*conditions.file_size_limit, *conditions.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (!conditions.faults.empty()) {
      setenv("LD_PRELOAD", SORVANE_FAULT_SHIM, 1);
      // The shim comes before the sanitizer runtime in a sanitized build.
      setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
      for (const auto& fault : conditions.faults)
        putenv(const_cast<char*>(fault.c_str()));
    }
    std::vector<char*> argv{const_cast<char*>(SORVANE_PROGRAM)};
    for (const auto& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(SORVANE_PROGRAM, argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  Outcome outcome;
  drain(out_pipe[0], err_pipe[0], outcome);
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return outcome;
}

// A fresh folder, removed with everything in it at the end of the test.
class Folder {
 public:
  explicit Folder(const fs::path& base = fs::temp_directory_path()) {
    std::string name = (base / "sorvane-test-XXXXXX").string();
    if (mkdtemp(name.data()) != nullptr) path_ = name;
  }
  ~Folder() {
    if (!path_.empty()) fs::remove_all(path_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline const std::string banner = "Sorvane " SORVANE_EXPECTED_VERSION "\n\n";
inline const std::string warning =
    "\nWarning! Source image file has not multiple length of 2056\n\n";

inline std::string processing(const std::string& path) {
  return banner + "Processing file: '" + path + "'\n";
}

// The progress line drawn for `record_count` records, up to and including the
// update before `last_record`.
inline std::string updates(std::int64_t record_count, std::int64_t last_record) {
  std::string text = "   ";
  for (std::int64_t k = 0; k < record_count && k <= last_record; k += 128) {
    const std::int64_t percent = k * 100 / record_count;
    text += "\b\b\b" + std::to_string(percent / 10) + std::to_string(percent % 10) + "%";
  }
  return text;
}

inline std::string converted(const std::string& path, std::int64_t record_count,
                             bool warned = false) {
  return processing(path) + (warned ? warning : "") + "Converting..." +
         updates(record_count, record_count) + "\b\b\b   \b\b\bDone!\n";
}

// A run that failed after the update before `last_record`.
inline std::string failed(const std::string& path, std::int64_t record_count,
                          std::int64_t last_record, const char* message) {
  return processing(path) + "Converting..." + updates(record_count, last_record) + message;
}

inline constexpr const char* cannot_write = "\nCan't write file!";
inline constexpr const char* cannot_read = "\nCan't read image!";

}  // namespace sorvane::test
