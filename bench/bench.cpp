// SPDX-License-Identifier: MIT
// Times Sorvane against a plain copy of the same bytes and against a
// record-by-record C program on tmpfs; against dd on disk file systems (a
// folder on the disk, and xfs and btrfs on loop devices over files there),
// at several sizes, to a new and to an existing destination; and at
// start-up; and reports its peak memory.
//
//   sorvane_bench PROGRAM [ROUNDS [DISK_FOLDER [MIB...]]]
//   (defaults: 5, /var/tmp, 512 2048 6144)
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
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
};

// Memory waiting for the disk, system-wide, in KiB.
long dirty_kib() {
  std::ifstream in("/proc/meminfo");
  long kib = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Dirty:", 0) == 0 || line.rfind("Writeback:", 0) == 0)
      kib += std::atol(line.c_str() + line.find(':') + 1);
  }
  return kib;
}

// Runs `child` in a forked process and measures it, while `watch` reads what
// the child prints, if anything; a failing child ends the bench.
Run measure(const std::function<int()>& child, const std::function<void(Run&)>& watch = {}) {
  const long dirty_before = dirty_kib();
  long dirty_peak = dirty_before;
  std::atomic<bool> ended = false;
  std::thread sampler([&] {
    while (!ended) {
      dirty_peak = std::max(dirty_peak, dirty_kib());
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
  run.dirty_mib = static_cast<double>(dirty_peak - dirty_before) / 1024;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "sorvane_bench: a measured run failed\n");
    std::exit(1);
  }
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
  if (pipe(output) != 0) std::exit(1);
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

fs::path make_work_folder(const fs::path& base) {
  std::string name = (base / "sorvane-bench-XXXXXX").string();
  if (mkdtemp(name.data()) == nullptr) {
    std::perror("sorvane_bench: mkdtemp");
    std::exit(1);
  }
  return name;
}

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

using Leg = std::pair<const char*, std::function<Run()>>;

// Runs every leg once to warm up, then `rounds` times, alternating; prints
// the medians and, for each other leg, the median of the paired ratios of
// the first leg to it.
void compare(const std::string& title, const std::vector<Leg>& legs, int rounds) {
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

  std::printf("\n%s\n%-22s %9s %9s %11s   (median of %d rounds)\n", title.c_str(), "", "wall s",
              "cpu s", "dirty MiB", rounds);
  for (std::size_t i = 0; i < legs.size(); ++i) {
    std::printf("%-22s %9.4f %9.4f %11.0f\n", legs[i].first, median_of(i, &Run::wall),
                median_of(i, &Run::cpu), median_of(i, &Run::dirty_mib));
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
}

// Runs `command` in a shell; false, said, when it fails.
bool shell(const std::string& command) {
  if (std::system(command.c_str()) == 0) return true;
  std::fprintf(stderr, "sorvane_bench: failed: %s\n", command.c_str());
  return false;
}

// A file system of `type` on a loop device over a sparse file in `base`,
// mounted on a folder there; removed again by its destructor.  The loop
// device writes to its file directly, so that the memory waiting for the
// disk is the destination's alone, not also its copy in the file's cache.  `folder` is
// empty, with `skipped` saying why, where it cannot be made.
struct LoopDisk {
  fs::path folder;
  std::string skipped;
  fs::path image;
  std::string device;

  LoopDisk(const fs::path& base, const std::string& type) {
    if (geteuid() != 0) {
      skipped = "needs root";
      return;
    }
    if (std::system(("command -v mkfs." + type + " losetup >/dev/null").c_str()) != 0) {
      skipped = "needs mkfs." + type + " and losetup";
      return;
    }
    const fs::path work = make_work_folder(base);
    image = work / (type + ".img");
    std::FILE* pipe = popen(("truncate -s 28G " + image.string() +
                             " && losetup -f --show --direct-io=on " + image.string())
                                .c_str(),
                            "r");
    char name[64] = {};
    if (pipe == nullptr || std::fgets(name, sizeof name, pipe) == nullptr) {
      skipped = "no loop device";
    }
    if (pipe != nullptr) pclose(pipe);
    device = std::string(name).substr(0, std::string(name).find('\n'));
    const fs::path mounted = work / "mnt";
    fs::create_directory(mounted);
    if (skipped.empty() && shell("mkfs." + type + " -q " + device + " >/dev/null") &&
        shell("mount " + device + " " + mounted.string())) {
      folder = mounted;
    } else if (skipped.empty()) {
      skipped = "mkfs." + type + " or mount failed";
    }
  }
  ~LoopDisk() {
    if (!folder.empty()) shell("umount " + folder.string());
    if (!device.empty()) shell("losetup -d " + device);
    if (!image.empty()) fs::remove_all(image.parent_path());
  }
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;
};

// Memory that the system freed in the last moments may still be the guest's
// own on a virtual machine, which later hands free memory back to its host
// (virtio-balloon free page reporting, after about two seconds); the first
// write into such memory then costs a fault in the host.  Each run starts
// once everything freed before it has been handed back, so that no leg is
// favoured by the one before it.
void settle() {
  sync();
  std::this_thread::sleep_for(std::chrono::seconds(3));
}

// Sorvane against dd, on a disk, converting a `mib` MiB image.
void compare_on_disk(const char* program, const fs::path& folder, const std::string& name,
                     std::int64_t mib, int rounds) {
  const fs::path source = folder / "source.iso";
  const fs::path converted = folder / "sorvane.iso";
  const fs::path copied = folder / "dd.iso";
  const fs::path cached = folder / "dd-unflushed.iso";
  const fs::path in_place = folder / "dd-in-place.iso";
  const std::int64_t records = (mib << 20) / record_size;
  write_random_image(source, records);
  for (const bool existing : {false, true}) {
    const auto into = [&](const fs::path& destination) {
      if (!existing) fs::remove(destination);
      settle();
    };
    std::vector<Leg> legs = {{"Sorvane",
                              [&] {
                                into(converted);
                                return measure_sorvane(program, source, converted);
                              }},
                             {"dd fdatasync",
                              [&] {
                                into(copied);
                                return measure([&] { return run_dd(source, copied, "fdatasync"); });
                              }},
                             {"dd", [&] {
                                into(cached);
                                return measure([&] { return run_dd(source, cached, nullptr); });
                              }}};
    if (existing) {
      legs.emplace_back("dd notrunc,fdatasync", [&] {
        into(in_place);
        return measure([&] { return run_dd(source, in_place, "notrunc,fdatasync"); });
      });
    }
    compare(name + ", " + std::to_string(mib) + " MiB" +
                (existing ? ", over an existing destination" : ", to a new destination"),
            legs, rounds);
  }
  for (const fs::path& file : {source, converted, copied, cached, in_place})
    fs::remove(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sorvane_bench PROGRAM [ROUNDS [DISK_FOLDER [MIB...]]]\n");
    return 2;
  }
  const char* program = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const fs::path disk_base = argc > 3 ? fs::path(argv[3]) : fs::path("/var/tmp");
  const fs::path memory_base =
      fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();

  // On tmpfs: the conversion's own cost, against the bytes it must move.
  const fs::path dir = make_work_folder(memory_base);
  const fs::path source = dir / "source.iso";
  const fs::path converted = dir / "sorvane.iso";
  const fs::path copied = dir / "copy.iso";
  const fs::path reference = dir / "per-record.iso";
  std::printf("work folder %s (%s)\n", dir.c_str(), file_system_name(dir));
  write_random_image(source, image_records);
  std::printf("source      %lld records, %.1f MiB\n", static_cast<long long>(image_records),
              static_cast<double>(image_records * record_size) / (1 << 20));

  // One measured run into `destination`, a new one unless `existing`, with
  // nothing left to write back from earlier runs.
  const auto run_into = [](const fs::path& destination, bool existing,
                           const std::function<int()>& child) {
    if (!existing) fs::remove(destination);
    settle();
    return measure(child);
  };
  compare(
      "in memory, to a new destination",
      {{"Sorvane",
        [&] {
          return run_into(converted, false,
                          [&] { return run_sorvane(program, source, converted); });
        }},
       {"plain copy",
        [&] { return run_into(copied, false, [&] { return plain_copy(source, copied); }); }},
       {"per-record",
        [&] { return run_into(reference, false, [&] { return per_record(source, reference); }); }}},
      rounds);
  const bool identical = same_bytes(converted, reference);
  std::printf("destination equals the per-record output: %s\n", identical ? "yes" : "NO");
  fs::remove(converted);
  fs::remove(copied);
  fs::remove(reference);

  // On disks: the whole job, until the disk holds the image, against dd
  // doing the same; and against dd leaving it in memory, the price of that
  // guarantee.
  std::vector<std::int64_t> sizes;
  for (int i = 4; i < argc; ++i)
    sizes.push_back(std::atoll(argv[i]));
  if (sizes.empty()) sizes = {512, 2048, 6144};
  const fs::path disk = make_work_folder(disk_base);
  for (const std::int64_t mib : sizes) {
    compare_on_disk(program, disk, std::string(file_system_name(disk)) + " folder", mib, rounds);
  }
  fs::remove_all(disk);
  for (const char* type : {"xfs", "btrfs"}) {
    const LoopDisk loop(disk_base, type);
    if (loop.folder.empty()) {
      std::printf("\n%s on a loop device: skipped, %s\n", type, loop.skipped.c_str());
      continue;
    }
    for (const std::int64_t mib : sizes) {
      compare_on_disk(program, loop.folder, std::string(type) + " on a loop device", mib, rounds);
    }
  }

  // Start-up: a 10-record image, where loading the program is most of the work.
  fs::resize_file(source, 10 * record_size);
  const fs::path small_destination = dir / "small.iso";
  compare(
      "start-up, a 10-record image",
      {{"Sorvane",
        [&] { return measure([&] { return run_sorvane(program, source, small_destination); }); }},
       {"per-record",
        [&] { return measure([&] { return per_record(source, small_destination); }); }}},
      rounds * 20);
  const long startup_kib =
      peak_memory_kib([&] { return run_sorvane(program, source, small_destination); });
  const long reference_kib = peak_memory_kib([&] { return per_record(source, small_destination); });

  // Peak memory on a small and on a large (sparse) image.
  fs::resize_file(source, 512 * record_size);
  const long small_kib = peak_memory_kib([&] { return run_sorvane(program, source, "/dev/null"); });
  fs::resize_file(source, std::int64_t{6} << 30);
  const long large_kib = peak_memory_kib([&] { return run_sorvane(program, source, "/dev/null"); });
  std::printf(
      "\npeak memory: Sorvane %ld KiB on a 10-record image (per-record %ld KiB), %ld KiB\n"
      "on a 1 MiB image, %ld KiB on a 6 GiB image\n",
      startup_kib, reference_kib, small_kib, large_kib);

  fs::remove_all(dir);
  return identical ? 0 : 1;
}
