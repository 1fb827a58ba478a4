// SPDX-License-Identifier: MIT
// Times Sorvane against a plain copy of the same bytes and against a
// record-by-record C program on tmpfs; against dd on disk file systems (a
// folder on the disk, and xfs and btrfs on loop devices over files there),
// at several sizes, to a new and to an existing destination, and on slow
// disks; each in three states of memory; and at start-up; and reports its
// peak memory.
//
//   sorvane_bench [--memory=settled,full,cold] [--disks=folder,xfs,btrfs,slow]
//                 [--load=quiet,writer,cpu]
//                 PROGRAM [ROUNDS [DISK_FOLDER [MIB...]]]
//   (defaults: every state, every disk, quiet, 5, /var/tmp, 700 2048 6144)
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t record_size = 2056;
constexpr std::int64_t image_records = (std::int64_t{512} << 20) / record_size;

struct Run {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds of the child
  // Sorvane's wait for the disk: from its last progress update to "Done!".
  double final_wait = -1;
  // Sorvane's longest stop of the percentage.
  double longest_pause = -1;
  // The most memory waiting for the disk (dirty and under writeback) during
  // the run, over what there was before it, in MiB.
  double dirty_mib = 0;
  // The most that the page cache grew by during the run, in MiB.
  double cached_mib = 0;
};

// Calls `take(field, kib)` for each line of /proc/meminfo ("Dirty:", 1234).
template <typename Take>
void each_meminfo(Take take) {
  std::ifstream in("/proc/meminfo");
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos)
      take(std::string_view(line).substr(0, colon + 1), std::atol(line.c_str() + colon + 1));
  }
}

// The sum of the `fields` of /proc/meminfo ("MemFree:"), in KiB.
long meminfo_kib(std::initializer_list<std::string_view> fields) {
  long kib = 0;
  each_meminfo([&](std::string_view field, long value) {
    if (std::find(fields.begin(), fields.end(), field) != fields.end()) kib += value;
  });
  return kib;
}

// System-wide, in KiB, from one read: the memory waiting for the disk
// (dirty and under writeback) and the page cache.
struct MemoryUse {
  long dirty_kib = 0;
  long cached_kib = 0;
};

MemoryUse memory_use() {
  MemoryUse use;
  each_meminfo([&](std::string_view field, long value) {
    if (field == "Dirty:" || field == "Writeback:") use.dirty_kib += value;
    if (field == "Cached:") use.cached_kib = value;
  });
  return use;
}

// Runs `child` in a forked process and measures it, while `watch` reads what
// the child prints, if anything; a failing child ends the bench.
Run measure(const std::function<int()>& child, const std::function<void(Run&)>& watch = {}) {
  const MemoryUse before = memory_use();
  MemoryUse peak = before;
  std::atomic<bool> ended = false;
  std::thread sampler([&] {
    while (!ended) {
      const MemoryUse now = memory_use();
      peak.dirty_kib = std::max(peak.dirty_kib, now.dirty_kib);
      peak.cached_kib = std::max(peak.cached_kib, now.cached_kib);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(child());
  Run run;
  if (watch) watch(run);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  ended = true;
  sampler.join();
  run.dirty_mib = static_cast<double>(peak.dirty_kib - before.dirty_kib) / 1024;
  run.cached_mib = static_cast<double>(peak.cached_kib - before.cached_kib) / 1024;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("a measured run failed");
  const auto seconds = [](timeval t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  run.wall = wall.count();
  run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return run;
}

// The peak resident memory of the program that `child` executes, in KiB.
// ru_maxrss would count the forked bench before the exec too, so the child is
// traced and its high-water mark read as it exits.
long peak_memory_kib(const std::function<int()>& child) {
  const pid_t pid = fork();
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);  // returns when the tracer lets the child go on
    // cppcheck-suppress unreachableCode
    _exit(child());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC);
  long kib = 0;
  int signal = 0;
  for (;;) {
    ptrace(PTRACE_CONT, pid, nullptr, signal);
    waitpid(pid, &status, 0);
    if (!WIFSTOPPED(status)) break;
    signal = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/status");
      for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0) kib = std::atol(line.c_str() + 6);
      }
    } else if (status >> 16 == 0 && WSTOPSIG(status) != SIGTRAP) {
      signal = WSTOPSIG(status);  // a real signal, passed on
    }
  }
  return kib;
}

int run_sorvane(const char* program, const fs::path& source, const fs::path& destination,
                int output = -1) {
  dup2(output >= 0 ? output : open("/dev/null", O_WRONLY), STDOUT_FILENO);
  execl(program, program, source.c_str(), destination.c_str(), static_cast<char*>(nullptr));
  return 127;
}

// A measured run of Sorvane that also times, from its output, the wait for
// the disk between its last progress update and "Done!", and the longest
// stop of the percentage.
Run measure_sorvane(const char* program, const fs::path& source, const fs::path& destination) {
  int output[2];
  if (pipe(output) != 0) throw std::runtime_error("no pipe");
  return measure(
      [&] {
        close(output[0]);
        return run_sorvane(program, source, destination, output[1]);
      },
      [&](Run& run) {
        close(output[1]);
        auto last_update = std::chrono::steady_clock::now();
        char chunk[4096];
        for (ssize_t n = 0; (n = read(output[0], chunk, sizeof chunk)) > 0;) {
          const std::string text(chunk, static_cast<std::size_t>(n));
          const auto now = std::chrono::steady_clock::now();
          if (text.find('%') != std::string::npos) {
            run.longest_pause = std::max(run.longest_pause,
                                         std::chrono::duration<double>(now - last_update).count());
            last_update = now;
          }
          if (text.find("Done!") != std::string::npos) {
            run.final_wait = std::chrono::duration<double>(now - last_update).count();
          }
        }
        close(output[0]);
      });
}

// What a user would compare with: dd copying the source to the destination
// with `conversion` (conv=fdatasync waits for the disk to hold it, as
// Sorvane does; conv=notrunc,fdatasync writes over an existing one in place,
// as Sorvane does too), or with none.
int run_dd(const fs::path& source, const fs::path& destination, const char* conversion) {
  const std::string in = "if=" + source.string();
  const std::string out = "of=" + destination.string();
  if (conversion != nullptr) {
    const std::string conv = std::string("conv=") + conversion;
    execlp("dd", "dd", in.c_str(), out.c_str(), "bs=256k", conv.c_str(), "status=none",
           static_cast<char*>(nullptr));
  } else {
    execlp("dd", "dd", in.c_str(), out.c_str(), "bs=256k", "status=none",
           static_cast<char*>(nullptr));
  }
  return 127;
}

// The bytes that must move anyway: read and write loops of 256 KiB.
int plain_copy(const fs::path& source, const fs::path& destination) {
  const int in = open(source.c_str(), O_RDONLY);
  const int out = open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char> buffer(std::size_t{256} << 10);
  for (;;) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0) return 1;
    if (n == 0) break;
    if (write(out, buffer.data(), static_cast<std::size_t>(n)) != n) return 1;
  }
  return close(out) == 0 ? 0 : 1;
}

// A copy as cp makes it, its bytes copied rather than shared (a plain cp
// clones on xfs and btrfs), then flushed to the disk.
int copy_and_sync(const fs::path& source, const fs::path& destination) {
  execl("/bin/sh", "sh", "-c", R"(cp --reflink=never -- "$0" "$1" && exec sync -- "$1")",
        source.c_str(), destination.c_str(), static_cast<char*>(nullptr));
  return 127;
}

// The per-record C program, which writes what a correct conversion writes.
int per_record(const fs::path& source, const fs::path& destination) {
  execl(SORVANE_PER_RECORD, SORVANE_PER_RECORD, source.c_str(), destination.c_str(),
        static_cast<char*>(nullptr));
  return 127;
}

void write_random_image(const fs::path& path, std::int64_t records) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::vector<std::uint64_t> block(record_size * 128 / 8);
  std::uint64_t state = 0x243F6A8885A308D3ULL;
  for (std::int64_t done = 0; done < records; done += 128) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(128, records - done));
    std::fwrite(block.data(), record_size, count, out);
  }
  std::fclose(out);
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  std::vector<char> ba(1 << 20);
  std::vector<char> bb(1 << 20);
  bool same = fa != nullptr && fb != nullptr;
  while (same) {
    const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    same = na == nb &&
           std::equal(ba.begin(), ba.begin() + static_cast<std::ptrdiff_t>(na), bb.begin());
    if (na == 0) break;
  }
  if (fa != nullptr) std::fclose(fa);
  if (fb != nullptr) std::fclose(fb);
  return same;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// A new folder in `base`, removed with what it holds by the destructor.
class WorkFolder {
 public:
  explicit WorkFolder(const fs::path& base) {
    std::string name = (base / "sorvane-bench-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr)
      throw std::runtime_error("cannot make a folder in " + base.string());
    path_ = name;
  }
  ~WorkFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const char* file_system_name(const fs::path& dir) {
  struct statfs info {};
  if (statfs(dir.c_str(), &info) != 0) return "unknown";
  switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 share it
      return "ext4";
    case XFS_SUPER_MAGIC:
      return "xfs";
    case BTRFS_SUPER_MAGIC:
      return "btrfs";
    case TMPFS_MAGIC:
      return "tmpfs";
    case OVERLAYFS_SUPER_MAGIC:
      return "overlay";
    default:
      return "another file system";
  }
}

// Runs `command` in a shell; false, said, when it fails.
bool shell(const std::string& command) {
  if (std::system(command.c_str()) == 0) return true;
  std::fprintf(stderr, "sorvane_bench: failed: %s\n", command.c_str());
  return false;
}

// A file system over a loop device that was just detached stays busy until
// the kernel lets the device go, once its last opener (udev's probe) closes
// it.
void unmount(const fs::path& folder) {
  for (int attempt = 1; umount2(folder.c_str(), 0) != 0; ++attempt) {
    if (errno != EBUSY || attempt == 200) {
      std::fprintf(stderr, "sorvane_bench: umount %s: %s\n", folder.c_str(), std::strerror(errno));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// A loop device that writes to `file` directly, so that the memory waiting
// for the disk is the destination's alone, not also its copy in the file's
// cache; its name, or empty where there is none.
std::string attach_loop_device(const fs::path& file) {
  std::FILE* pipe = popen(("losetup -f --show --direct-io=on " + file.string()).c_str(), "r");
  char name[64] = {};
  if (pipe == nullptr) return {};
  const bool attached = std::fgets(name, sizeof name, pipe) != nullptr;
  pclose(pipe);
  return attached ? std::string(name).substr(0, std::string(name).find('\n')) : std::string();
}

// A file system made by `mkfs` (a command that takes the device last) on a
// loop device over `file`, mounted on `folder`; unmounted and detached again
// by the destructor.
class LoopMount {
 public:
  LoopMount(const fs::path& file, const std::string& mkfs, const fs::path& folder)
      : folder_(folder), device_(attach_loop_device(file)) {
    mounted_ = !device_.empty() && shell(mkfs + " " + device_ + " >/dev/null") &&
               shell("mount " + device_ + " " + folder.string());
  }
  ~LoopMount() {
    if (mounted_) unmount(folder_);
    if (!device_.empty()) shell("losetup -d " + device_);
  }
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path folder_;
  std::string device_;
  bool mounted_ = false;
};

// What this machine lacks for a loop disk made by `mkfs`, or empty.
std::string missing_for_loop_disks(const std::string& mkfs) {
  if (geteuid() != 0) return "needs root";
  if (std::system(("command -v " + mkfs + " losetup >/dev/null").c_str()) != 0)
    return "needs " + mkfs + " and losetup";
  return {};
}

// A file system of `type` on a loop device over a sparse file of `mib` MiB
// in `base`.  `folder` is empty, with `skipped` saying why, where it cannot
// be made.
struct LoopDisk {
  fs::path folder;
  std::string skipped;

  LoopDisk(const fs::path& base, const std::string& type, std::int64_t mib)
      : skipped(missing_for_loop_disks("mkfs." + type)) {
    if (!skipped.empty()) return;
    work_.emplace(base);
    const fs::path image = work_->path() / (type + ".img");
    const fs::path mounted = work_->path() / "mnt";
    fs::create_directory(mounted);
    if (!shell("truncate -s " + std::to_string(mib) + "M " + image.string())) {
      skipped = "no room for the disk image";
      return;
    }
    disk_.emplace(image, "mkfs." + type + " -q", mounted);
    if (disk_->mounted()) {
      folder = mounted;
    } else {
      skipped = "no loop device, or mkfs." + type + " or mount failed";
    }
  }

 private:
  std::optional<WorkFolder> work_;
  std::optional<LoopMount> disk_;
};

// A disk that bench/slow_disk.cpp makes: its pace, and the cache in front
// of it, if any, and the time each flush takes beyond emptying it.
struct SlowDiskModel {
  int mib_per_second;
  int cache_mib;
  int flush_ms;
};

// ext4 on a loop device over a slow disk (a FUSE file system), of `mib` MiB.
struct SlowDisk {
  fs::path folder;
  std::string skipped;

  SlowDisk(const fs::path& base, const SlowDiskModel& model, std::int64_t mib)
      : skipped(std::string_view(SORVANE_SLOW_DISK).empty()
                    ? "needs libfuse3-dev and pkg-config to build bench/slow_disk"
                    : missing_for_loop_disks("mkfs.ext4")) {
    if (!skipped.empty()) return;
    work_.emplace(base);
    const fs::path& dir = work_->path();
    for (const char* name : {"fuse", "mnt"})
      fs::create_directory(dir / name);
    fuse_mounted_ =
        shell("truncate -s " + std::to_string(mib) + "M " + (dir / "backing").string()) &&
        shell(std::string(SORVANE_SLOW_DISK) + " " + (dir / "fuse").string() + " " +
              (dir / "backing").string() + " " + std::to_string(model.mib_per_second) + " " +
              std::to_string(model.cache_mib) + " " + std::to_string(model.flush_ms));
    if (fuse_mounted_) {
      disk_.emplace(dir / "fuse/disk",
                    "mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0,nodiscard",
                    dir / "mnt");
    }
    if (disk_ && disk_->mounted()) {
      folder = dir / "mnt";
    } else {
      skipped = "the slow disk, a loop device, mkfs.ext4 or mount failed";
    }
  }
  ~SlowDisk() {
    disk_.reset();
    if (fuse_mounted_) unmount(work_->path() / "fuse");
  }
  SlowDisk(const SlowDisk&) = delete;
  SlowDisk& operator=(const SlowDisk&) = delete;

 private:
  std::optional<WorkFolder> work_;
  bool fuse_mounted_ = false;
  std::optional<LoopMount> disk_;
};

// A sparse file as large as memory, read on from where it stopped until less
// than 512 MiB is free: the next run's pages then come out of clean cache,
// as on a machine that has been up a while, and not out of free memory.
class PageCacheFiller {
 public:
  explicit PageCacheFiller(const fs::path& folder)
      : path_(folder / "sorvane-bench-page-cache"), size_(meminfo_kib({"MemTotal:"}) * 1024L) {
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd_ < 0 || ftruncate(fd_, size_) != 0)
      throw std::runtime_error("cannot make the sparse file " + path_.string());
  }
  ~PageCacheFiller() {
    close(fd_);
    fs::remove(path_);
  }
  PageCacheFiller(const PageCacheFiller&) = delete;
  PageCacheFiller& operator=(const PageCacheFiller&) = delete;

  void fill() {
    std::vector<char> chunk(std::size_t{16} << 20);
    for (std::int64_t bytes_read = 0;
         bytes_read < size_ && meminfo_kib({"MemFree:"}) > 512L * 1024;) {
      const ssize_t n = pread(fd_, chunk.data(), chunk.size(), offset_);
      if (n < 0) throw std::runtime_error("cannot read " + path_.string());
      offset_ = offset_ + n < size_ ? offset_ + n : 0;
      bytes_read += n;
    }
  }

 private:
  fs::path path_;
  std::int64_t size_;
  std::int64_t offset_ = 0;
  int fd_ = -1;
};

// The state of memory in which the runs start: a full page cache while a
// filler is set; a cold source, read from the disk as a user's image mostly
// is, where the page cache is dropped before each run; else settled memory,
// in which a source just written is still cached.
enum class Memory { settled, full, cold };
PageCacheFiller* filler = nullptr;
bool cold = false;

const char* memory_name() {
  return filler != nullptr ? "full page cache"
         : cold            ? "cold source (page cache dropped before each run)"
                           : "settled memory";
}

// Dropping the page cache needs root; why it cannot be, or "".
std::string missing_for_cold_source() {
  return access("/proc/sys/vm/drop_caches", W_OK) == 0
             ? std::string()
             : "dropping the page cache needs root (/proc/sys/vm/drop_caches)";
}

// The runs of its lifetime start in the state `memory`, a full page cache
// filled from a sparse file in `folder`.
class MemoryState {
 public:
  MemoryState(Memory memory, const fs::path& folder) {
    if (memory == Memory::full) filler = &cache_.emplace(folder);
    cold = memory == Memory::cold;
  }
  ~MemoryState() {
    filler = nullptr;
    cold = false;
  }
  MemoryState(const MemoryState&) = delete;
  MemoryState& operator=(const MemoryState&) = delete;

 private:
  std::optional<PageCacheFiller> cache_;
};

// Memory that the system freed in the last moments may still be the guest's
// own on a virtual machine, which later hands free memory back to its host
// (virtio-balloon free page reporting, after about two seconds); the first
// write into such memory then costs a fault in the host.  Each run starts
// once everything freed before it has been handed back, so that no leg is
// favoured by the one before it; with a full page cache, once the cache has
// taken up the free memory again.
void settle() {
  sync();
  if (cold) {
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "3\n";
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  if (filler != nullptr) filler->fill();
}

// Other work on the machine while a disk's cases run, as users' machines
// are rarely quiet: "writer", another process writing a large file to the
// same disk; "cpu", a process that keeps each core busy; or "quiet".
class Load {
 public:
  static inline std::string kind = "quiet";

  explicit Load(const fs::path& folder) : file_(folder / "load.bin") {
    const long cores = kind == "cpu" ? sysconf(_SC_NPROCESSORS_ONLN) : kind == "writer" ? 1 : 0;
    for (long i = 0; i < cores; ++i) {
      const pid_t pid = fork();
      if (pid == 0) _exit(kind == "cpu" ? spin() : write_on(file_));
      if (pid > 0) children_.push_back(pid);
    }
  }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;
  ~Load() {
    for (const pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::error_code error;
    fs::remove(file_, error);
  }

 private:
  static int spin() {
    volatile unsigned long n = 0;
    for (;;)
      n = n + 1;
  }
  // Writes 1 MiB blocks, over and over the first 2 GiB of the file.
  static int write_on(const fs::path& file) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    static char block[1 << 20];
    std::memset(block, 0x5a, sizeof block);
    for (long written = 0;; written += sizeof block) {
      if (written == std::int64_t{2} << 30) {
        lseek(fd, 0, SEEK_SET);
        written = 0;
      }
      if (write(fd, block, sizeof block) <= 0) return 1;
    }
  }

  fs::path file_;
  std::vector<pid_t> children_;
};

const char* load_name() {
  return Load::kind == "writer" ? ", another program writing to the disk"
         : Load::kind == "cpu"  ? ", every core busy"
                                : "";
}

// What the disk itself takes: `mib` MiB written with O_DIRECT in 8 MiB
// blocks and flushed, in MB/s, the limit that each case reads against.
double direct_write_speed(const fs::path& folder, std::int64_t mib) {
  const fs::path file = folder / "direct.bin";
  settle();
  const std::int64_t blocks = std::max<std::int64_t>(1, mib / 8);
  const Run run = measure([&] {
    const std::string count = "count=" + std::to_string(blocks);
    const std::string output = "of=" + file.string();
    execlp("dd", "dd", "if=/dev/zero", output.c_str(), "bs=8M", count.c_str(), "oflag=direct",
           "conv=fdatasync", "status=none", nullptr);
    return 127;
  });
  fs::remove(file);
  return static_cast<double>(blocks * 8 * (1 << 20)) / 1e6 / run.wall;
}

using Leg = std::pair<const char*, std::function<Run()>>;

// Runs every leg once to warm up, then `rounds` times, alternating; prints
// the medians and, for each other leg, the median of the paired ratios of
// the first leg to it.  Returns the first leg's median wall time.
double compare(const std::string& title, const std::vector<Leg>& legs, int rounds) {
  for (const auto& leg : legs)
    leg.second();
  std::vector<std::vector<Run>> runs(legs.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < legs.size(); ++i)
      runs[i].push_back(legs[i].second());
  }
  const auto median_of = [&](std::size_t leg, double Run::*field) {
    std::vector<double> values;
    for (const Run& r : runs[leg])
      values.push_back(r.*field);
    return median(values);
  };

  std::printf("\n%s, %s%s\n%-22s %9s %9s %11s %11s   (median of %d rounds)\n", title.c_str(),
              memory_name(), load_name(), "", "wall s", "cpu s", "dirty MiB", "cache MiB", rounds);
  for (std::size_t i = 0; i < legs.size(); ++i) {
    std::printf("%-22s %9.4f %9.4f %11.0f %11.0f\n", legs[i].first, median_of(i, &Run::wall),
                median_of(i, &Run::cpu), median_of(i, &Run::dirty_mib),
                median_of(i, &Run::cached_mib));
  }
  std::vector<double> final_share;
  for (const Run& r : runs[0])
    final_share.push_back(r.final_wait / r.wall);
  if (median_of(0, &Run::final_wait) >= 0) {
    std::printf(
        "%s: wait from its last update to \"Done!\" %.3f s (%.0f %% of its run), "
        "longest stop of the percentage %.3f s\n",
        legs[0].first, median_of(0, &Run::final_wait), 100 * median(final_share),
        median_of(0, &Run::longest_pause));
  }
  for (std::size_t i = 1; i < legs.size(); ++i) {
    std::vector<double> wall_ratio;
    std::vector<double> cpu_ratio;
    for (int r = 0; r < rounds; ++r) {
      wall_ratio.push_back(runs[0][r].wall / runs[i][r].wall);
      cpu_ratio.push_back(runs[0][r].cpu / runs[i][r].cpu);
    }
    std::printf("%s / %-21s wall %.2f  cpu %.2f\n", legs[0].first, legs[i].first,
                median(wall_ratio), median(cpu_ratio));
  }
  return median_of(0, &Run::wall);
}

// Sorvane converting `source` into `converted`, and dd copying it into
// `copied` and waiting for the disk, each after `into` has readied its
// destination.
std::vector<Leg> against_dd(const char* program, const fs::path& source, const fs::path& converted,
                            const fs::path& copied,
                            const std::function<void(const fs::path&)>& into) {
  return {{"Sorvane",
           [=] {
             into(converted);
             return measure_sorvane(program, source, converted);
           }},
          {"dd fdatasync", [=] {
             into(copied);
             return measure([&] { return run_dd(source, copied, "fdatasync"); });
           }}};
}

// Sorvane against dd, on a disk, converting a `mib` MiB image.
void compare_on_disk(const char* program, const fs::path& folder, const std::string& name,
                     std::int64_t mib, int rounds) {
  const fs::path source = folder / "source.iso";
  const fs::path converted = folder / "sorvane.iso";
  const fs::path copied = folder / "dd.iso";
  const fs::path cached = folder / "dd-unflushed.iso";
  const fs::path in_place = folder / "dd-in-place.iso";
  const fs::path duplicated = folder / "cp.iso";
  const std::int64_t records = (mib << 20) / record_size;
  write_random_image(source, records);
  const double direct = direct_write_speed(folder, mib);
  const Load load(folder);
  for (const bool existing : {false, true}) {
    const auto into = [&](const fs::path& destination) {
      if (!existing) fs::remove(destination);
      settle();
    };
    std::vector<Leg> legs = against_dd(program, source, converted, copied, into);
    legs.emplace_back("dd", [&] {
      into(cached);
      return measure([&] { return run_dd(source, cached, nullptr); });
    });
    legs.emplace_back("cp + fsync", [&] {
      into(duplicated);
      return measure([&] { return copy_and_sync(source, duplicated); });
    });
    if (existing) {
      legs.emplace_back("dd notrunc,fdatasync", [&] {
        into(in_place);
        return measure([&] { return run_dd(source, in_place, "notrunc,fdatasync"); });
      });
    }
    const double wall =
        compare(name + ", " + std::to_string(mib) + " MiB" +
                    (existing ? ", over an existing destination" : ", to a new destination"),
                legs, rounds);
    const double written = static_cast<double>(records * 2048) / 1e6;
    std::printf("the disk's O_DIRECT write: %.0f MB/s; Sorvane: %.0f MB/s, %.0f %% of it\n", direct,
                written / wall, 100 * written / wall / direct);
  }
  for (const fs::path& file : {source, converted, copied, cached, in_place, duplicated})
    fs::remove(file);
}

// On tmpfs: the conversion's own cost, against the bytes it must move; true
// where its output equals the per-record program's.
bool compare_in_memory(const char* program, const fs::path& memory_base, int rounds) {
  const WorkFolder work(memory_base);
  const fs::path& dir = work.path();
  const fs::path source = dir / "source.iso";
  const fs::path converted = dir / "sorvane.iso";
  const fs::path copied = dir / "copy.iso";
  const fs::path reference = dir / "per-record.iso";
  std::printf("\nwork folder %s (%s)\n", dir.c_str(), file_system_name(dir));
  write_random_image(source, image_records);
  std::printf("source      %lld records, %.1f MiB\n", static_cast<long long>(image_records),
              static_cast<double>(image_records * record_size) / (1 << 20));

  // One measured run into a new `destination`.
  const auto run_into = [](const fs::path& destination, const std::function<int()>& child) {
    fs::remove(destination);
    settle();
    return measure(child);
  };
  compare(
      "in memory, to a new destination",
      {{"Sorvane",
        [&] {
          return run_into(converted, [&] { return run_sorvane(program, source, converted); });
        }},
       {"plain copy", [&] { return run_into(copied, [&] { return plain_copy(source, copied); }); }},
       {"per-record",
        [&] { return run_into(reference, [&] { return per_record(source, reference); }); }}},
      rounds);
  const bool identical = same_bytes(converted, reference);
  std::printf("destination equals the per-record output: %s\n", identical ? "yes" : "NO");
  return identical;
}

// Whether the list of disks to measure names `disk`.
bool names(const std::vector<std::string>& disks, std::string_view disk) {
  return std::find(disks.begin(), disks.end(), disk) != disks.end();
}

// On disks: the whole job, until the disk holds the image, against dd
// doing the same; and against dd leaving it in memory, the price of that
// guarantee.  `disks` names those to measure: folder (a folder in
// `disk_base`), xfs, btrfs.
void compare_on_disks(const char* program, const fs::path& disk_base,
                      const std::vector<std::string>& disks, const std::vector<std::int64_t>& sizes,
                      int rounds) {
  if (names(disks, "folder")) {
    const WorkFolder disk(disk_base);
    for (const std::int64_t mib : sizes) {
      compare_on_disk(program, disk.path(), std::string(file_system_name(disk.path())) + " folder",
                      mib, rounds);
    }
  }
  // Room for the six files of the largest case, and the file system's own.
  const std::int64_t disk_mib = 6 * *std::max_element(sizes.begin(), sizes.end()) + 4096;
  for (const char* type : {"xfs", "btrfs"}) {
    if (!names(disks, type)) continue;
    const LoopDisk loop(disk_base, type, disk_mib);
    if (loop.folder.empty()) {
      std::printf("\n%s on a loop device: skipped, %s\n", type, loop.skipped.c_str());
      continue;
    }
    for (const std::int64_t mib : sizes) {
      compare_on_disk(program, loop.folder, std::string(type) + " on a loop device", mib, rounds);
    }
  }
}

// On slow disks, as a USB stick or a memory card: ext4 over a disk of
// 20 MiB/s with a 128 MiB image, and of 5 MiB/s with a 32 MiB one; and as a
// virtual disk whose host takes writes into a cache and is slow to flush:
// 400 MiB/s behind a 64 MiB cache, 300 ms a flush, with a CD's 700 MiB.
// Read from `disk_base`, to a new destination, against dd waiting for the
// disk.
void compare_on_slow_disks(const char* program, const fs::path& disk_base, int rounds) {
  const WorkFolder sources(disk_base);
  const fs::path source = sources.path() / "source.iso";
  for (const auto& [model, mib] :
       {std::pair{SlowDiskModel{20, 0, 0}, 128}, std::pair{SlowDiskModel{5, 0, 0}, 32},
        std::pair{SlowDiskModel{400, 64, 300}, 700}}) {
    std::string name = "ext4 on a disk of " + std::to_string(model.mib_per_second) + " MiB/s";
    if (model.cache_mib > 0)
      name += " behind a " + std::to_string(model.cache_mib) + " MiB cache, " +
              std::to_string(model.flush_ms) + " ms a flush";
    const SlowDisk disk(disk_base, model, 3 * mib + 64);
    if (disk.folder.empty()) {
      std::printf("\n%s: skipped, %s\n", name.c_str(), disk.skipped.c_str());
      continue;
    }
    write_random_image(source, (std::int64_t{mib} << 20) / record_size);
    const fs::path converted = disk.folder / "sorvane.iso";
    const fs::path copied = disk.folder / "dd.iso";
    const auto into = [](const fs::path& destination) {
      fs::remove(destination);
      settle();
    };
    compare(name + ", " + std::to_string(mib) + " MiB, to a new destination",
            against_dd(program, source, converted, copied, into), rounds);
  }
}

// Start-up on a 10-record image, where loading the program is most of the
// work, and the program's peak memory on a small and on a large (sparse)
// image.
void measure_start_up(const char* program, const fs::path& memory_base, int rounds) {
  const WorkFolder work(memory_base);
  const fs::path source = work.path() / "source.iso";
  const fs::path destination = work.path() / "small.iso";
  write_random_image(source, 10);
  compare(
      "start-up, a 10-record image",
      {{"Sorvane",
        [&] { return measure([&] { return run_sorvane(program, source, destination); }); }},
       {"per-record", [&] { return measure([&] { return per_record(source, destination); }); }}},
      rounds * 20);
  const long startup_kib =
      peak_memory_kib([&] { return run_sorvane(program, source, destination); });
  const long reference_kib = peak_memory_kib([&] { return per_record(source, destination); });
  fs::resize_file(source, 512 * record_size);
  const long small_kib = peak_memory_kib([&] { return run_sorvane(program, source, "/dev/null"); });
  fs::resize_file(source, std::int64_t{6} << 30);
  const long large_kib = peak_memory_kib([&] { return run_sorvane(program, source, "/dev/null"); });
  std::printf(
      "\npeak memory: Sorvane %ld KiB on a 10-record image (per-record %ld KiB), %ld KiB\n"
      "on a 1 MiB image, %ld KiB on a 6 GiB image\n",
      startup_kib, reference_kib, small_kib, large_kib);
}

struct Options {
  const char* program = nullptr;
  int rounds = 5;
  fs::path disk_base = "/var/tmp";
  std::vector<std::int64_t> sizes = {700, 2048, 6144};
  std::vector<Memory> memory = {Memory::settled, Memory::full, Memory::cold};
  std::vector<std::string> disks = {"folder", "xfs", "btrfs", "slow"};
  std::vector<std::string> loads = {"quiet"};
};

std::vector<std::string> split(std::string_view list) {
  std::vector<std::string> items;
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    items.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  std::vector<const char*> operands;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--memory=")) {
      options.memory.clear();
      for (const std::string& state : split(arg.substr(9))) {
        if (state == "settled")
          options.memory.push_back(Memory::settled);
        else if (state == "full")
          options.memory.push_back(Memory::full);
        else if (state == "cold")
          options.memory.push_back(Memory::cold);
        else
          return {};
      }
    } else if (arg.starts_with("--disks=")) {
      options.disks = split(arg.substr(8));
      for (const std::string& disk : options.disks) {
        if (!names(Options{}.disks, disk)) return {};
      }
    } else if (arg.starts_with("--load=")) {
      options.loads = split(arg.substr(7));
      for (const std::string& load : options.loads) {
        if (load != "quiet" && load != "writer" && load != "cpu") return {};
      }
    } else if (arg.starts_with("--")) {
      return {};
    } else {
      operands.push_back(argv[i]);
    }
  }
  if (operands.empty()) return {};
  options.program = operands[0];
  if (operands.size() > 1) options.rounds = std::max(1, std::atoi(operands[1]));
  if (operands.size() > 2) options.disk_base = operands[2];
  if (operands.size() > 3) {
    options.sizes.clear();
    for (std::size_t i = 3; i < operands.size(); ++i)
      options.sizes.push_back(std::atoll(operands[i]));
  }
  return options;
}

bool bench(const Options& options) {
  const fs::path memory_base =
      fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  bool identical = true;
  for (const Memory memory : options.memory) {
    if (const std::string missing = missing_for_cold_source();
        memory == Memory::cold && !missing.empty()) {
      std::printf("\n== cold source: skipped, %s ==\n", missing.c_str());
      continue;
    }
    const MemoryState state(memory, options.disk_base);
    for (const std::string& load : options.loads) {
      Load::kind = load;
      std::printf("\n== %s%s ==\n", memory_name(), load_name());
      if (load == "quiet") {
        identical = compare_in_memory(options.program, memory_base, options.rounds) && identical;
      }
      compare_on_disks(options.program, options.disk_base, options.disks, options.sizes,
                       options.rounds);
      if (names(options.disks, "slow") && load == "quiet")
        compare_on_slow_disks(options.program, options.disk_base, options.rounds);
    }
    Load::kind = "quiet";
  }
  measure_start_up(options.program, memory_base, options.rounds);
  return identical;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::optional<Options> options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(
        stderr,
        "usage: sorvane_bench [--memory=settled,full,cold] [--disks=folder,xfs,btrfs,slow]\n"
        "                     [--load=quiet,writer,cpu]\n"
        "                     PROGRAM [ROUNDS [DISK_FOLDER [MIB...]]]\n");
    return 2;
  }
  try {
    return bench(*options) ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "sorvane_bench: %s\n", error.what());
    return 1;
  }
}
