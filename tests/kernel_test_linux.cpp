// SPDX-License-Identifier: MIT
// The program against the real Linux kernel where the fault shim cannot
// stand in for it: a disk that fails at writeback, overlayfs and FUSE
// mirrors, loop devices, btrfs snapshots, and disks that ext4, ntfs-3g and
// exfat-fuse mount.  They need root; without it, or without the tools, they
// are skipped with the reason.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cases.hpp"
#include "shell.hpp"

namespace sorvane::test {
namespace {

// Runs `command` in a shell; its output without the final line feed, or a
// failure of the test.
std::string shell(const std::string& command) {
  std::optional<std::string> out = output_of(command);
  if (!out) {
    ADD_FAILURE() << command << " failed";
    return {};
  }
  while (!out->empty() && out->back() == '\n')
    out->pop_back();
  return *out;
}

bool file_system_known(const std::string& name) {
  std::ifstream in("/proc/filesystems");
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with("\t" + name)) return true;
  }
  return false;
}

// The first of `programs` that this machine lacks, as a reason, or "".
std::string missing_program(std::initializer_list<const char*> programs) {
  for (const char* program : programs) {
    if (std::system(("command -v " + std::string(program) + " >/dev/null").c_str()) != 0)
      return std::string("needs ") + program;
  }
  return {};
}

// What this machine lacks for a case: root, the programs, a file system the
// kernel knows (loaded on demand), loop devices.
std::string missing(std::initializer_list<const char*> programs, const char* file_system = nullptr,
                    bool loop = true) {
  if (geteuid() != 0) return "needs root";
  if (std::string lacking = missing_program(programs); !lacking.empty()) return lacking;
  if (file_system != nullptr && !file_system_known(file_system) &&
      (std::system(("modprobe -q " + std::string(file_system)).c_str()) != 0 ||
       !file_system_known(file_system))) {
    return std::string("needs a kernel with ") + file_system;
  }
  if (loop && !fs::exists("/dev/loop-control")) return "needs loop devices";
  return {};
}

// What this machine lacks to give a program a mount namespace of its own:
// root, and a root folder that can be made private (not in a chroot).
std::string missing_mount_namespace() {
  if (geteuid() != 0) return "needs root";
  const pid_t child = fork();
  if (child == 0) {
    _exit(unshare(CLONE_NEWNS) == 0 &&
                  mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
              ? 0
              : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0
             ? std::string()
             : "needs a mount namespace whose root can be made private";
}

Step folder_named(const char* name) {
  return [=](Folder& folder) { fs::create_directories(folder.path() / name); };
}

Case needing(Case c, std::function<std::string()> needs) {
  c.needs = std::move(needs);
  return c;
}

const auto loop_devices = [] { return missing({"losetup"}); };
const auto overlayfs = [] { return missing({"mount"}, "overlay", false); };
const auto fuse_mirrors = [] { return missing({"bindfs"}, "fuse", false); };
const auto fuse_mirrors_and_loops = [] {
  return missing({"bindfs", "losetup", "mkfs.ext4", "e2fsck"}, "fuse");
};
const auto btrfs = [] { return missing({"losetup", "mkfs.btrfs", "btrfs", "truncate"}, "btrfs"); };

// A mount under a loop device that was just detached stays busy until the
// kernel lets the device go, once its last opener (udev's probe) closes it.
void unmount(const fs::path& where) {
  for (int attempt = 1; umount2(where.c_str(), 0) != 0; ++attempt) {
    if (errno != EBUSY || attempt == 200) {
      ADD_FAILURE() << "umount " << where << ": " << std::strerror(errno);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

void mount_on_removal(Folder& folder, const fs::path& where) {
  folder.on_removal([where] { unmount(where); });
}

std::string attach_loop_device(Folder& folder, const fs::path& backing) {
  std::string device = shell("losetup --find --show " + quoted(backing));
  folder.on_removal([device] { shell("losetup --detach " + device); });
  return device;
}

// A loop device over the file `backing`, reached through the link `name`.
Step loop_device(const char* backing, const char* name) {
  return [=](Folder& folder) {
    const std::string device = attach_loop_device(folder, folder.path() / backing);
    ASSERT_FALSE(device.empty());
    fs::create_symlink(device, folder.path() / name);
  };
}

// lower/ and upper/ merged by overlayfs in merged/.
Step overlay_folders() {
  return [](Folder& folder) {
    for (const char* name : {"lower", "upper", "work", "merged"})
      fs::create_directory(folder.path() / name);
  };
}
Step mount_overlay() {
  return [](Folder& folder) {
    const fs::path& dir = folder.path();
    shell("mount -t overlay overlay -o lowerdir=" + (dir / "lower").string() +
          ",upperdir=" + (dir / "upper").string() + ",workdir=" + (dir / "work").string() + " " +
          quoted(dir / "merged"));
    mount_on_removal(folder, dir / "merged");
  };
}

// The same, with a 3-record image in `layer`.
Step overlay_with_image_in(const char* layer) {
  return all_of(
      {overlay_folders(), image_of(3, 0, std::string(layer) + "/src.iso"), mount_overlay()});
}

// real/ with a 3-record image, and its FUSE mirror, mirror/.
Step fuse_mirror() {
  return [=](Folder& folder) {
    const fs::path& dir = folder.path();
    fs::create_directory(dir / "real");
    fs::create_directory(dir / "mirror");
    write_bytes(dir / "real/src.iso", make_image(3));
    shell("bindfs " + quoted(dir / "real") + " " + quoted(dir / "mirror"));
    mount_on_removal(folder, dir / "mirror");
  };
}

// `folder` of the test's folder mirrored by bindfs (FUSE) as `mirror`.
Step bindfs_mirror(const char* folder_name, const char* mirror) {
  return [=](Folder& folder) {
    const fs::path& dir = folder.path();
    fs::create_directories(dir / mirror);
    shell("bindfs " + quoted(dir / folder_name) + " " + quoted(dir / mirror));
    mount_on_removal(folder, dir / mirror);
  };
}

// A loop device over the loop device reached through the link `inner`.
Step loop_over_loop(const char* inner, const char* name) {
  return [=](Folder& folder) {
    const std::string device = attach_loop_device(folder, fs::canonical(folder.path() / inner));
    ASSERT_FALSE(device.empty());
    fs::create_symlink(device, folder.path() / name);
  };
}

// A new tmpfs volume at `name`.
Step tmpfs_volume(const char* name) {
  return [=](Folder& folder) {
    const fs::path volume = folder.path() / name;
    fs::create_directory(volume);
    shell("mount -t tmpfs -o size=8m tmpfs " + quoted(volume));
    mount_on_removal(folder, volume);
  };
}

// lower/ on a tmpfs of its own, holding a 3-record image, and upper/ on the
// test's file system, merged with xino=on: the merged view's inode number of
// a lower file carries the layer in its high bits, so no metadata ties
// merged/src.iso to lower/src.iso.
Step overlay_with_xino() {
  return [=](Folder& folder) {
    const fs::path& dir = folder.path();
    for (const char* name : {"lower", "upper", "work", "merged"})
      fs::create_directory(dir / name);
    shell("mount -t tmpfs -o size=8m tmpfs " + quoted(dir / "lower"));
    mount_on_removal(folder, dir / "lower");
    write_bytes(dir / "lower/src.iso", make_image(3));
    shell("mount -t overlay overlay -o xino=on,lowerdir=" + (dir / "lower").string() +
          ",upperdir=" + (dir / "upper").string() + ",workdir=" + (dir / "work").string() + " " +
          quoted(dir / "merged"));
    mount_on_removal(folder, dir / "merged");
  };
}

// A thin-provisioned disk: ext4 on a loop device whose 1 GiB backing file
// sits in a 48 MiB tmpfs.  Writes are taken into the page cache and fail
// when the kernel writes them back.
Step thin_disk(const char* name) {
  return [=](Folder& folder) {
    const fs::path store = folder.path() / "store";
    const fs::path disk = folder.path() / name;
    fs::create_directory(store);
    fs::create_directory(disk);
    shell("mount -t tmpfs -o size=48m tmpfs " + quoted(store));
    mount_on_removal(folder, store);
    shell("truncate -s 1G " + quoted(store / "disk.img"));
    const std::string device = attach_loop_device(folder, store / "disk.img");
    shell("mkfs.ext4 -q -F -J size=4 -E nodiscard " + device);
    shell("mount " + device + " " + quoted(disk));
    mount_on_removal(folder, disk);
  };
}

// ext4 on a loop device over a FUSE file that fails the first write after
// it is armed with `error`, as a failing device reports a lost write: the
// disk is armed once it is mounted, so that the write that fails is one of
// the image's.
Step faulty_disk(const char* name, const char* error) {
  return [=](Folder& folder) {
    const fs::path& dir = folder.path();
    for (const char* folder_name : {"fuse", name})
      fs::create_directory(dir / folder_name);
    shell("truncate -s 256M " + quoted(dir / "backing.img"));
    shell(std::string(SORVANE_FAULTY_DISK) + " " + quoted(dir / "fuse") + " " +
          quoted(dir / "backing.img") + " " + error);
    mount_on_removal(folder, dir / "fuse");
    const std::string device = attach_loop_device(folder, dir / "fuse/disk");
    shell("mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0,nodiscard " + device);
    shell("mount " + device + " " + quoted(dir / name));
    mount_on_removal(folder, dir / name);
    shell("sync && echo arm > " + quoted(dir / "fuse/control"));
  };
}

// The file `name` rewritten in place with other bytes of its size, its
// time of last change set back as it was.
Step rewritten_in_place_at_the_same_time(const char* name) {
  return [=](Folder& folder) {
    const fs::path path = folder.path() / name;
    const auto time = fs::last_write_time(path);
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    const std::string other(static_cast<std::size_t>(fs::file_size(path)), '\xa5');
    file.write(other.data(), static_cast<std::streamsize>(other.size()));
    file.close();
    fs::last_write_time(path, time);
  };
}

// A btrfs volume with a subvolume live/ holding a 3-record image, and a
// snapshot of it, snap/: the same inode number, size and times on another
// device, yet a separate copy.
Step btrfs_snapshot() {
  return [=](Folder& folder) {
    const fs::path& dir = folder.path();
    shell("truncate -s 256M " + quoted(dir / "btrfs.img"));
    const std::string device = attach_loop_device(folder, dir / "btrfs.img");
    shell("mkfs.btrfs -q " + device);
    fs::create_directory(dir / "volume");
    shell("mount " + device + " " + quoted(dir / "volume"));
    mount_on_removal(folder, dir / "volume");
    shell("btrfs -q subvolume create " + quoted(dir / "volume/live"));
    write_bytes(dir / "volume/live/src.iso", make_image(3));
    shell("btrfs -q subvolume snapshot " + quoted(dir / "volume/live") + " " +
          quoted(dir / "volume/snap"));
    rewritten_in_place_at_the_same_time("volume/live/src.iso")(folder);
  };
}

// The disk `device` mounted by `mount` on disk/, holding `records` records
// as disk/src.iso and a small other.txt.
void mount_holding_a_source(Folder& folder, const std::string& mount, const std::string& device,
                            std::int64_t records = 3) {
  const fs::path& dir = folder.path();
  fs::create_directory(dir / "disk");
  shell(mount + " " + device + " " + quoted(dir / "disk") + " >/dev/null 2>&1");
  mount_on_removal(folder, dir / "disk");
  write_bytes(dir / "disk/src.iso", make_image(records));
  write_bytes(dir / "disk/other.txt", make_image(0, 100));
}

// A disk image file, disk.img, under a loop device reached through the link
// `device`, with a file system made by `make` and mounted by `mount` on
// disk/, holding `records` records as disk/src.iso and a small other.txt.
Step disk_holding_a_source(const char* make, const char* mount, std::int64_t records = 3) {
  return [=](Folder& folder) {
    const fs::path& dir = folder.path();
    shell("truncate -s 64M " + quoted(dir / "disk.img"));
    const std::string device = attach_loop_device(folder, dir / "disk.img");
    fs::create_symlink(device, dir / "device");
    shell(std::string(make) + " " + device + " >/dev/null 2>&1");
    mount_holding_a_source(folder, mount, device, records);
  };
}

// A command's program: its first word.
std::string field_of(const char* command) {
  const std::string text = command;
  return text.substr(0, text.find(' '));
}

const char* const ext4[] = {"mkfs.ext4 -q -F", "mount", "mkfs.ext4"};
const char* const ntfs[] = {"mkntfs -q -F -f", "ntfs-3g", "mkntfs"};
const char* const exfat[] = {"mkfs.exfat", "mount.exfat-fuse", "mkfs.exfat"};
const char* const fat32[] = {"mkfs.vfat -F 32", "fusefat -o rw+", "mkfs.vfat"};

std::function<std::string()> disks_of(const char* const (&kind)[3]) {
  return [&kind] {
    return missing({"losetup", "truncate", field_of(kind[1]).c_str(), kind[2]}, "fuse");
  };
}

// The disk beneath the source's file system as destination, or the file
// behind it: every write would land on the source's own disk.
Case onto_the_disk_beneath(const char* name, const char* const (&kind)[3],
                           const char* destination) {
  return needing(refused_as_same_file(name, disk_holding_a_source(kind[0], kind[1]),
                                      {"disk/src.iso", destination}, 3, "disk/src.iso"),
                 disks_of(kind));
}

// A disk that a file system or a program holds, as destination of another
// source: refused before a byte is written, its files intact.
Case onto_a_disk_in_use(const char* name, const Step& setup, const char* destination,
                        std::function<std::string()> needs) {
  return {.name = name,
          .setup = all_of({image_of(3), setup}),
          .args = {"src.iso", destination},
          .out = processing("src.iso") + messages::cannot_create_destination,
          .status = 1,
          .check = all_of({source_unchanged(3),
                           [](Folder& folder) {
                             expect_file(folder.path() / "disk/other.txt", make_image(0, 100));
                           }}),
          .needs = std::move(needs)};
}

// ext4 on a loop device set up over `through`, a name of the image that
// `prepare` makes (a view's, or a second name), mounted on disk/ and
// holding a 3-record disk/src.iso and a small other.txt.
Step ext4_disk_through(const Step& prepare, const char* through) {
  return [=](Folder& folder) {
    const fs::path& dir = folder.path();
    prepare(folder);
    const std::string device = attach_loop_device(folder, dir / through);
    shell("mkfs.ext4 -q -F " + device);
    mount_holding_a_source(folder, "mount", device);
  };
}

Step image_in(const char* name) {
  return [=](Folder& folder) { shell("truncate -s 64M " + quoted(folder.path() / name)); };
}

// The image's first name removed once the disk is mounted, a second kept:
// sysfs then names the removed one.
Step disk_whose_first_name_is_removed() {
  return all_of({disk_holding_a_source(ext4[0], ext4[1]), [](Folder& folder) {
                   fs::create_hard_link(folder.path() / "disk.img", folder.path() / "disk2.img");
                   fs::remove(folder.path() / "disk.img");
                 }});
}

// btrfs over two loop devices, one.img and two.img, mounted from the first.
Step btrfs_of_two_disks() {
  return [](Folder& folder) {
    const fs::path& dir = folder.path();
    shell("truncate -s 256M " + quoted(dir / "one.img") + " " + quoted(dir / "two.img"));
    const std::string one = attach_loop_device(folder, dir / "one.img");
    const std::string two = attach_loop_device(folder, dir / "two.img");
    shell("mkfs.btrfs -q -d single -m raid1 " + one + " " + two + " >/dev/null 2>&1");
    mount_holding_a_source(folder, "mount", one);
  };
}

// The file system on disk/ holds its files and checks clean: ext4 made
// read-only and checked in its image `image`, btrfs scrubbed.
Step disk_intact(const char* image) {
  return [=](Folder& folder) {
    const fs::path& dir = folder.path();
    source_unchanged(3, "disk/src.iso")(folder);
    expect_file(dir / "disk/other.txt", make_image(0, 100));
    // A destination made before it was refused holds nothing.
    EXPECT_TRUE(!fs::exists(dir / "disk/dst.iso") || fs::file_size(dir / "disk/dst.iso") == 0);
    if (image == nullptr) {
      EXPECT_TRUE(output_of("btrfs scrub start -B -r " + quoted(dir / "disk") + " >/dev/null"))
          << "btrfs scrub found errors";
    } else {
      EXPECT_TRUE(output_of("mount -o remount,ro " + quoted(dir / "disk") + " && e2fsck -fn " +
                            quoted(dir / image) + " >/dev/null 2>&1"))
          << "e2fsck found errors in " << image;
    }
  };
}

// The disk image beneath the source's file system, however its loop device
// was set up, as the destination; or, `as_source`, as the source, with a
// file on that file system as the destination.
Case with_an_image_beneath(const char* name, const Step& setup, const char* image,
                           const char* checked, std::function<std::string()> needs,
                           bool as_source = false) {
  const char* source = as_source ? image : "disk/src.iso";
  return {.name = name,
          .setup = setup,
          .args = {source, as_source ? "disk/dst.iso" : image},
          .out = processing(source) + messages::same_file,
          .status = 1,
          .check = disk_intact(checked),
          .needs = std::move(needs)};
}

// A disk image with two partitions, under a loop device reached through
// `device`, the first partition formatted and mounted on disk/.
Step partitioned_disk() {
  return [](Folder& folder) {
    const fs::path& dir = folder.path();
    shell("truncate -s 64M " + quoted(dir / "disk.img"));
    shell(R"(printf 'label: dos\n,32M\n,\n' | sfdisk -q )" + quoted(dir / "disk.img"));
    const std::string device =
        shell("losetup --partscan --find --show " + quoted(dir / "disk.img"));
    folder.on_removal([device] { shell("losetup --detach " + device); });
    fs::create_symlink(device, dir / "device");
    // Where the kernel has not scanned the table itself.
    shell("[ -e " + device + "p1 ] || partx --add " + device);
    shell("mkfs.ext4 -q -F " + device + "p1");
    fs::create_directory(dir / "disk");
    shell("mount " + device + "p1 " + quoted(dir / "disk"));
    mount_on_removal(folder, dir / "disk");
    write_bytes(dir / "disk/other.txt", make_image(0, 100));
  };
}

// real/ holding other bytes, mirrored by bindfs as view/ with the kernel's
// cache kept, real/ then renamed moved/: the mount table names a folder that
// is gone, so nothing ties the view to the file.  The source is then
// rewritten in place through moved/ at the same size, and the view still
// shows the old bytes.
// With `uniform_start`, the first record's bytes are all alike, so that its
// sector is what the source already holds there: a write of it proves
// nothing.
Bytes untied_source(std::int64_t records, bool uniform_start) {
  Bytes source = make_image(records);
  if (uniform_start) std::fill_n(source.begin(), 2056, std::byte{0x11});
  return source;
}

Step untied_mirror_with_a_kept_cache(std::int64_t records, bool uniform_start = false) {
  return [=](Folder& folder) {
    const fs::path& dir = folder.path();
    fs::create_directory(dir / "real");
    fs::create_directory(dir / "view");
    const auto size = static_cast<std::size_t>(records * 2056);
    write_bytes(dir / "real/src.iso", Bytes(size, std::byte{0x5a}));
    shell("bindfs -o kernel_cache " + quoted(dir / "real") + " " + quoted(dir / "view"));
    mount_on_removal(folder, dir / "view");
    fs::rename(dir / "real", dir / "moved");
    ASSERT_EQ(read_bytes(dir / "view/src.iso").size(), size);
    write_bytes(dir / "moved/src.iso", untied_source(records, uniform_start));
  };
}

// That source at `name` converted over itself in place and not cut: its
// sectors, then the old bytes past them.
Step converted_in_place(std::int64_t records, bool uniform_start, const char* name) {
  return [=](Folder& folder) {
    const Bytes source = untied_source(records, uniform_start);
    Bytes expected = expected_sectors(source);
    expected.insert(expected.end(), source.begin() + static_cast<std::ptrdiff_t>(expected.size()),
                    source.end());
    expect_file(folder.path() / name, expected);
  };
}

// real/ holding a 300-record image, mirrored by bindfs as view/, then
// renamed moved/: the mount table names a folder that is gone.
Step mirror_of_a_moved_folder() {
  return [](Folder& folder) {
    const fs::path& dir = folder.path();
    fs::create_directory(dir / "real");
    write_bytes(dir / "real/src.iso", make_image(300));
    bindfs_mirror("real", "view")(folder);
    fs::rename(dir / "real", dir / "moved");
  };
}

// real/ pooled by mergerfs in pool/.
Step mergerfs_pool() {
  return [](Folder& folder) {
    const fs::path& dir = folder.path();
    fs::create_directory(dir / "pool");
    shell("mergerfs " + quoted(dir / "real") + " " + quoted(dir / "pool"));
    mount_on_removal(folder, dir / "pool");
  };
}

// lower/ and upper/ merged by fuse-overlayfs in merged/, with a 3-record
// image in `layer`.
Step fuse_overlayfs_with_image_in(const char* layer) {
  return [=](Folder& folder) {
    const fs::path& dir = folder.path();
    for (const char* name : {"lower", "upper", "work", "merged"})
      fs::create_directory(dir / name);
    write_bytes(dir / layer / "src.iso", make_image(3));
    shell("fuse-overlayfs -o lowerdir=" + (dir / "lower").string() +
          ",upperdir=" + (dir / "upper").string() + ",workdir=" + (dir / "work").string() + " " +
          quoted(dir / "merged"));
    mount_on_removal(folder, dir / "merged");
  };
}

// The source as a loop device over real/src.iso, and the bindfs view of
// real/ as destination, its attributes cached a moment before the file was
// rewritten with one record more: the view shows an old size and time.
Step loop_source_and_a_view_after_a_rewrite() {
  return [](Folder& folder) {
    const fs::path& dir = folder.path();
    fs::create_directory(dir / "real");
    write_bytes(dir / "real/src.iso", make_image(300));
    const std::string device = attach_loop_device(folder, dir / "real/src.iso");
    fs::create_symlink(device, dir / "loop");
    bindfs_mirror("real", "view")(folder);
    ASSERT_EQ(fs::file_size(dir / "view/src.iso"), 300U * 2056);
    write_bytes(dir / "real/src.iso", make_image(301));
  };
}

// ext4 in the image fs.img, mounted by fuse2fs on m/ as it was named in the
// folder, holding a 3-record m/src.iso: a FUSE file system of a file.
Step fuse2fs_holding_a_source() {
  return [](Folder& folder) {
    const fs::path& dir = folder.path();
    shell("cd " + quoted(dir) + " && truncate -s 32M fs.img && mkfs.ext4 -q -F fs.img && " +
          "mkdir m && fuse2fs fs.img m");
    mount_on_removal(folder, dir / "m");
    write_bytes(dir / "m/src.iso", make_image(3));
  };
}

const auto fuse2fs = [] { return missing({"fuse2fs", "mkfs.ext4", "truncate"}, "fuse", false); };

// btrfs over nine loop devices, one.img to nine.img, mounted from the first:
// more devices than the disks once told beneath a file.
const char* const nine_images[] = {"one.img", "two.img",   "three.img", "four.img", "five.img",
                                   "six.img", "seven.img", "eight.img", "nine.img"};
Step btrfs_of_nine_disks() {
  return [](Folder& folder) {
    const fs::path& dir = folder.path();
    std::string devices;
    for (const char* image : nine_images) {
      shell("truncate -s 160M " + quoted(dir / image));
      devices += " " + attach_loop_device(folder, dir / image);
    }
    shell("mkfs.btrfs -q -d single -m raid1" + devices + " >/dev/null 2>&1");
    mount_holding_a_source(folder, "mount", devices.substr(1, devices.find(' ', 1) - 1));
  };
}

// Every image of the btrfs but the last, as the destination of its source,
// refused as the last was.
Step every_image_of_the_btrfs_refused() {
  return [](Folder& folder) {
    for (const char* image : nine_images) {
      const Outcome outcome = run_program(folder.path(), {"disk/src.iso", image});
      EXPECT_TRUE(same_output(outcome.out, processing("disk/src.iso") + messages::same_file))
          << image;
    }
  };
}

// ext4 in l0.img mounted on m0/, holding l1.img with ext4 mounted on m1/,
// and so on to m{levels-1}/, which holds a 3-record src.iso: file systems in
// files in file systems, each on a loop device.
Step nested_file_systems(int levels) {
  return [=](Folder& folder) {
    fs::path outer = folder.path();
    for (int level = 0; level < levels; ++level) {
      const std::string n = std::to_string(level);
      const fs::path image = outer / ("l" + n + ".img");
      shell("truncate -s " + std::to_string(16 + 12 * (levels - level)) + "M " + quoted(image));
      const std::string device = attach_loop_device(folder, image);
      shell("mkfs.ext4 -q -F " + device);
      const fs::path mounted = folder.path() / ("m" + n);
      fs::create_directory(mounted);
      shell("mount " + device + " " + quoted(mounted));
      mount_on_removal(folder, mounted);
      outer = mounted;
    }
    write_bytes(outer / "src.iso", make_image(3));
  };
}

// ext4 in real/disk.img, its loop device set up through an sshfs view of
// real/ (served by sftp-server over a pipe, as `-o passive` lets it), mounted
// on disk/ and holding a 3-record disk/src.iso: what the view shows cannot
// be tied to a local file.
Step ext4_disk_through_sshfs() {
  return ext4_disk_through(
      [](Folder& folder) {
        const fs::path& dir = folder.path();
        fs::create_directories(dir / "real");
        fs::create_directories(dir / "view");
        shell("truncate -s 64M " + quoted(dir / "real/disk.img"));
        shell("cd " + quoted(dir) +
              " && mkfifo pipe && { " SORVANE_SFTP_SERVER " < pipe | sshfs -o passive :" +
              quoted(dir / "real") + " view > pipe & } && sleep 0.1 && " +
              "until mountpoint -q view; do sleep 0.05; done");
        mount_on_removal(folder, dir / "view");
      },
      "view/disk.img");
}

const auto sshfs_and_loops = [] {
  if (std::string(SORVANE_SFTP_SERVER).empty()) return std::string("needs sftp-server");
  return missing({"sshfs", "mountpoint", "losetup", "mkfs.ext4", "truncate"}, "fuse");
};

// dst.img, an ext4 image, mounted read-only through a loop device on mnt/,
// and src.iso, whose records hold its sectors: the destination is the
// source's own conversion, which a run would write over while mounted.
Step mounted_image_that_is_its_own_conversion() {
  return [](Folder& folder) {
    const fs::path& dir = folder.path();
    shell("cd " + quoted(dir) +
          " && truncate -s 2M dst.img && mkfs.ext4 -q -F -E "
          "lazy_itable_init=0,lazy_journal_init=0,nodiscard dst.img");
    const Bytes sectors = read_bytes(dir / "dst.img");
    const std::size_t count = sectors.size() / 2048;
    Bytes records = make_image(static_cast<std::int64_t>(count));
    for (std::size_t k = 0; k < count; ++k) {
      std::copy_n(sectors.begin() + static_cast<std::ptrdiff_t>(k * 2048), 2048,
                  records.begin() + static_cast<std::ptrdiff_t>(k * 2056 + 8));
    }
    write_bytes(dir / "src.iso", records);
    fs::create_directory(dir / "mnt");
    shell("mount -o loop,ro " + quoted(dir / "dst.img") + " " + quoted(dir / "mnt"));
    mount_on_removal(folder, dir / "mnt");
    shell("cd " + quoted(dir) + " && cksum dst.img > dst.sum");
  };
}

// A program that makes disk images, where the machine has it: no root needed.
std::function<std::string()> tool(const char* program) {
  return [program] { return missing_program({program}); };
}

// dst.img as `make` leaves it, its checksum kept to compare.
Step disk_image_made_by(const std::string& make) {
  return [=](Folder& folder) {
    const fs::path& dir = folder.path();
    shell("cd " + quoted(dir) + " && " + make + " >/dev/null 2>&1");
    shell("cd " + quoted(dir) + " && cksum dst.img > dst.sum");
  };
}

Step disk_image_unchanged() {
  return [](Folder& folder) {
    EXPECT_TRUE(output_of("cd " + quoted(folder.path()) + " && cksum dst.img | cmp -s - dst.sum"))
        << "dst.img changed";
  };
}

// A file that holds a file system or a partition table, made by its own
// tool, as the destination of a source that shows nothing: refused, kept.
Case onto_a_disk_image(const char* name, const std::string& make, const char* program) {
  return {.name = name,
          .setup = all_of({image_of(3), disk_image_made_by(make)}),
          .args = {"src.iso", "dst.img"},
          .out = processing("src.iso") + messages::destination_is_disk_image,
          .status = 1,
          .check = all_of({source_unchanged(3), disk_image_unchanged()}),
          .needs = tool(program)};
}

const std::string sized = "truncate -s 64M dst.img && ";
const Case disk_image_cases[] = {
    onto_a_disk_image("Ext4Image", sized + "mkfs.ext4 -q -F dst.img", "mkfs.ext4"),
    onto_a_disk_image("XfsImage", "truncate -s 300M dst.img && mkfs.xfs -q -f dst.img", "mkfs.xfs"),
    onto_a_disk_image("BtrfsImage", "truncate -s 128M dst.img && mkfs.btrfs -q -f dst.img",
                      "mkfs.btrfs"),
    onto_a_disk_image("F2fsImage", sized + "mkfs.f2fs -q -f dst.img", "mkfs.f2fs"),
    onto_a_disk_image("NtfsImage", sized + "mkntfs -q -F -f dst.img", "mkntfs"),
    onto_a_disk_image("Fat16Image", sized + "mkfs.vfat -F 16 dst.img", "mkfs.vfat"),
    onto_a_disk_image("Fat32Image", sized + "mkfs.vfat -F 32 dst.img", "mkfs.vfat"),
    onto_a_disk_image("Fat12Image", "truncate -s 1440K dst.img && mkfs.vfat -F 12 dst.img",
                      "mkfs.vfat"),
    onto_a_disk_image("ExfatImage", sized + "mkfs.exfat dst.img", "mkfs.exfat"),
    onto_a_disk_image("UdfImage", sized + "mkudffs dst.img", "mkudffs"),
    onto_a_disk_image("SquashfsImage",
                      "mkdir tree && echo data > tree/file && mksquashfs tree dst.img -noappend",
                      "mksquashfs"),
    onto_a_disk_image("LuksImage",
                      "truncate -s 32M dst.img && printf pass | cryptsetup luksFormat -q "
                      "--type luks2 --pbkdf pbkdf2 --pbkdf-force-iterations 1000 dst.img -",
                      "cryptsetup"),
    onto_a_disk_image("SwapImage", sized + "mkswap dst.img", "mkswap"),
    onto_a_disk_image("GptDiskImage",
                      sized + R"(printf 'label: gpt\n,32M\n,\n' | sfdisk -q dst.img)", "sfdisk"),
    onto_a_disk_image("MbrDiskImage",
                      sized + R"(printf 'label: dos\n,32M\n,\n' | sfdisk -q dst.img)", "sfdisk"),
    // A source whose sectors hold a file system, over its own conversion:
    // replaced, as its own conversion always is.
    {.name = "OwnConversionThatHoldsAFileSystem",
     .setup = all_of({disk_image_made_by("truncate -s 1M dst.img && mkfs.vfat -F 12 dst.img"),
                      [](Folder& folder) {
                        // Records whose sector data are the image's sectors.
                        const Bytes sectors = read_bytes(folder.path() / "dst.img");
                        Bytes records = make_image(512);
                        for (std::size_t k = 0; k < 512; ++k) {
                          std::copy_n(sectors.begin() + static_cast<std::ptrdiff_t>(k * 2048), 2048,
                                      records.begin() + static_cast<std::ptrdiff_t>(k * 2056 + 8));
                        }
                        write_bytes(folder.path() / "src.iso", records);
                        write_bytes(folder.path() / "sectors.img", sectors);
                      }}),
     .args = {"src.iso", "dst.img"},
     .out = converted("src.iso", 512),
     .check =
         [](Folder& folder) {
           expect_file(folder.path() / "dst.img", read_bytes(folder.path() / "sectors.img"));
         },
     .needs = tool("mkfs.vfat")},
};

// LVM2 labels a disk alone, not a file: dst.img is labelled through a loop
// device, let go before the run.
const Case lvm2_physical_volume = {
    .name = "Lvm2PhysicalVolumeImage",
    .setup = all_of({image_of(3),
                     [](Folder& folder) {
                       const fs::path image = folder.path() / "dst.img";
                       shell("truncate -s 16M " + quoted(image));
                       const std::string device = shell("losetup --find --show " + quoted(image));
                       shell("LVM_SUPPRESS_FD_WARNINGS=1 pvcreate -q " + device +
                             " >/dev/null 2>&1; losetup --detach " + device);
                       shell("cd " + quoted(folder.path()) + " && cksum dst.img > dst.sum");
                     }}),
    .args = {"src.iso", "dst.img"},
    .out = processing("src.iso") + messages::destination_is_disk_image,
    .status = 1,
    .check = all_of({source_unchanged(3), disk_image_unchanged()}),
    .needs = [] {
      return missing({"losetup", "pvcreate", "truncate", "cksum"});
    }};

const Case kernel_cases[] = {
    // "Done!" only once the disk holds the image.
    {.name = "WritebackFailsOnAThinDisk",
     .setup = all_of({sparse_image_of(60'000, 300), thin_disk("thin")}),
     .args = {"src.iso", "thin/dst.iso"},
     .out = processing("src.iso") + "Converting...",
     .status = 1,
     .out_end = cannot_write,
     .needs =
         [] {
           return missing({"losetup", "mkfs.ext4", "truncate"});
         }},

    // One file's bytes under two identities.
    needing(refused_as_same_file("OverlayUpperIntoMerged", overlay_with_image_in("upper"),
                                 {"upper/src.iso", "merged/src.iso"}, 3, "upper/src.iso"),
            overlayfs),
    needing(refused_as_same_file("OverlayMergedIntoUpper", overlay_with_image_in("upper"),
                                 {"merged/src.iso", "upper/src.iso"}, 3, "upper/src.iso"),
            overlayfs),
    needing(refused_as_same_file("OverlayLowerOnlyFileIntoLower", overlay_with_image_in("lower"),
                                 {"merged/src.iso", "lower/src.iso"}, 3, "lower/src.iso"),
            overlayfs),
    needing(refused_as_same_file("FuseMirrorIntoItsFile", fuse_mirror(),
                                 {"mirror/src.iso", "real/src.iso"}, 3, "real/src.iso"),
            fuse_mirrors),
    // A view on one side, a loop device over the file it shows on the other.
    needing(refused_as_same_file("FuseMirrorIntoALoopDeviceOverItsFile",
                                 all_of({fuse_mirror(), loop_device("real/src.iso", "loop")}),
                                 {"mirror/src.iso", "loop"}, 3, "real/src.iso"),
            fuse_mirrors_and_loops),
    needing(refused_as_same_file("LoopDeviceOverAFileIntoItsFuseMirror",
                                 all_of({fuse_mirror(), loop_device("real/src.iso", "loop")}),
                                 {"loop", "mirror/src.iso"}, 3, "real/src.iso"),
            fuse_mirrors_and_loops),
    needing(refused_as_same_file("LoopDeviceOverALoopDeviceOverTheSource",
                                 all_of({image_of(300), loop_device("src.iso", "inner"),
                                         loop_over_loop("inner", "outer")}),
                                 {"src.iso", "outer"}, 300),
            loop_devices),
    // Nothing in their numbers ties the two names together: the bytes do.
    needing(refused_as_same_file("OverlayWithXinoMergedIntoLower", overlay_with_xino(),
                                 {"merged/src.iso", "lower/src.iso"}, 3, "lower/src.iso"),
            overlayfs),
    // Files that only look like one through their views: the same inode
    // number, size and time, other bytes.
    needing(
        {.name = "FileOnAnotherVolumeThroughFuseMirrors",
         .setup = all_of({tmpfs_volume("one"), tmpfs_volume("two"), image_of(3, 0, "one/src.iso"),
                          [](Folder& folder) {
                            // The first file of each.
                            shell("cp -p " + quoted(folder.path() / "one/src.iso") + " " +
                                  quoted(folder.path() / "two/src.iso"));
                          },
                          rewritten_in_place_at_the_same_time("two/src.iso"),
                          bindfs_mirror("one", "view-one"), bindfs_mirror("two", "view-two")}),
         .args = {"view-one/src.iso", "view-two/src.iso"},
         .out = converted("view-one/src.iso", 3),
         .check = destination_holds(3, 3, 0, "two/src.iso")},
        fuse_mirrors),
    needing(refused_as_same_file("LoopDeviceOverTheSourceAsDestination",
                                 all_of({image_of(300), loop_device("src.iso", "loop")}),
                                 {"src.iso", "loop"}, 300),
            loop_devices),
    needing(refused_as_same_file("LoopDeviceAsSourceItsFileAsDestination",
                                 all_of({image_of(300), loop_device("src.iso", "loop")}),
                                 {"loop", "src.iso"}, 300),
            loop_devices),
    // A disk that shows the source's bytes is the source to the program,
    // whatever its numbers say: a loop device over a copy of it.
    needing({.name = "LoopDeviceOverACopyOfTheSource",
             .setup = all_of({image_of(300), image_of(300, 0, "copy.iso"),
                              loop_device("copy.iso", "loop")}),
             .args = {"src.iso", "loop"},
             .out = processing("src.iso") + messages::same_file,
             .status = 1,
             .check = all_of({source_unchanged(300), source_unchanged(300, "copy.iso")})},
            loop_devices),
    needing(refused_as_same_file("TwoLoopDevicesOverOneFile",
                                 all_of({image_of(300), loop_device("src.iso", "loop1"),
                                         loop_device("src.iso", "loop2")}),
                                 {"loop1", "loop2"}, 300),
            loop_devices),
    // A snapshot looks like a mirror and is not one: once its subvolume's
    // file holds other bytes, it converts.
    {.name = "BtrfsSnapshotIntoItsSubvolume",
     .setup = btrfs_snapshot(),
     .args = {"volume/snap/src.iso", "volume/live/src.iso"},
     .out = converted("volume/snap/src.iso", 3),
     .check = destination_holds(3, 3, 0, "volume/live/src.iso"),
     .needs = btrfs},
    needing({.name = "BtrfsSnapshotIntoItsSubvolumeThroughAFuseMirror",
             .setup = all_of({btrfs_snapshot(), bindfs_mirror("volume/live", "live-view")}),
             .args = {"volume/snap/src.iso", "live-view/src.iso"},
             .out = converted("volume/snap/src.iso", 3),
             .check = destination_holds(3, 3, 0, "volume/live/src.iso")},
            [] {
              const std::string lacking = btrfs();
              return lacking.empty() ? fuse_mirrors() : lacking;
            }),
    // Started with 0 and 1 closed where /dev/null cannot be had: the files of
    // the run would take their numbers, so it ends before opening any.
    needing({.name = "ClosedDescriptorsWithoutDevNull",
             .setup = all_of(
                 {image_of(3),
                  [](Folder& folder) { write_bytes(folder.path() / "dst.iso", make_image(5)); }}),
             .status = 1,
             .check = all_of({source_unchanged(3), source_unchanged(5, "dst.iso")}),
             .conditions = {.without_dev_null = true, .closed_descriptors = {0, 1}}},
            missing_mount_namespace),

    // The disk beneath the source's file system, and the file behind it.
    onto_the_disk_beneath("Ext4DiskHoldingTheSource", ext4, "device"),
    onto_the_disk_beneath("FileBehindAnExt4DiskHoldingTheSource", ext4, "disk.img"),
    onto_the_disk_beneath("NtfsDiskHoldingTheSource", ntfs, "device"),
    onto_the_disk_beneath("FileBehindAnNtfsDiskHoldingTheSource", ntfs, "disk.img"),
    onto_the_disk_beneath("ExfatDiskHoldingTheSource", exfat, "device"),
    onto_the_disk_beneath("FileBehindAnExfatDiskHoldingTheSource", exfat, "disk.img"),
    // The image beneath, whatever name its loop device was set up by, and
    // every device of a file system of two.
    with_an_image_beneath("ImageBeneathWhoseFirstNameIsRemoved",
                          disk_whose_first_name_is_removed(), "disk2.img", "disk2.img",
                          disks_of(ext4)),
    with_an_image_beneath("ImageBeneathWhoseFirstNameIsRemovedAsSource",
                          disk_whose_first_name_is_removed(), "disk2.img", "disk2.img",
                          disks_of(ext4), true),
    with_an_image_beneath(
        "ImageBeneathSetUpThroughAFuseMirror",
        ext4_disk_through(all_of({folder_named("real"), image_in("real/disk.img"),
                                  bindfs_mirror("real", "view")}),
                          "view/disk.img"),
        "real/disk.img", "real/disk.img", fuse_mirrors_and_loops),
    with_an_image_beneath(
        "ImageBeneathSetUpThroughAFuseMirrorAsSource",
        ext4_disk_through(all_of({folder_named("real"), image_in("real/disk.img"),
                                  bindfs_mirror("real", "view")}),
                          "view/disk.img"),
        "real/disk.img", "real/disk.img", fuse_mirrors_and_loops, true),
    with_an_image_beneath(
        "ImageBeneathSetUpThroughAnOverlay",
        ext4_disk_through(all_of({overlay_folders(), image_in("upper/disk.img"), mount_overlay()}),
                          "merged/disk.img"),
        "upper/disk.img", "upper/disk.img", [] {
          const std::string lacking = overlayfs();
          return lacking.empty() ? missing({"losetup", "mkfs.ext4", "e2fsck"}) : lacking;
        }),
    with_an_image_beneath("SecondImageOfATwoDiskBtrfs", btrfs_of_two_disks(), "two.img", nullptr,
                          btrfs),
    with_an_image_beneath("SecondImageOfATwoDiskBtrfsAsSource", btrfs_of_two_disks(), "two.img",
                          nullptr, btrfs, true),
    // Disks that a file system holds, whatever source.
    onto_a_disk_in_use("DiskMountedByNtfs3g", disk_holding_a_source(ntfs[0], ntfs[1]), "device",
                       disks_of(ntfs)),
    onto_a_disk_in_use("WholeDiskWithAMountedPartition", partitioned_disk(), "device",
                       [] {
                         return missing({"losetup", "truncate", "sfdisk", "partx", "mkfs.ext4"});
                       }),
    // A view that ties nothing shows old bytes of the source: the first
    // sector written through it reaches the source, which is put back as it
    // was, and the run refused.
    needing(refused_as_same_file("UntiedMirrorWithAKeptCacheOfOldBytes",
                                 untied_mirror_with_a_kept_cache(300),
                                 {"moved/src.iso", "view/src.iso"}, 300, "moved/src.iso"),
            fuse_mirrors),
    // Where the first sector cannot tell, the source is converted in place
    // into its own image, never emptied, and the run fails, as the source
    // changed while it was read.
    needing({.name = "UntiedMirrorWhoseFirstSectorTellsNothing",
             .setup = untied_mirror_with_a_kept_cache(300, true),
             .args = {"moved/src.iso", "view/src.iso"},
             .out = failed("moved/src.iso", 300, 299, cannot_read),
             .status = 1,
             .check = converted_in_place(300, true, "moved/src.iso")},
            fuse_mirrors),
    // A view of a moved folder that shows the source's bytes is tied by them.
    needing(refused_as_same_file("MirrorOfAMovedFolder", mirror_of_a_moved_folder(),
                                 {"moved/src.iso", "view/src.iso"}, 300, "moved/src.iso"),
            fuse_mirrors),
    // FAT and exFAT names ignore case, and fusefat and exfat-fuse give the
    // two spellings two inode numbers; a source that shows no disc.
    needing(refused_as_same_file("ExfatNameOfTheSourceInAnotherCase",
                                 disk_holding_a_source(exfat[0], exfat[1]),
                                 {"disk/src.iso", "disk/SRC.ISO"}, 3, "disk/src.iso"),
            disks_of(exfat)),
    needing(refused_as_same_file("Fat32NameOfTheSourceInAnotherCase",
                                 disk_holding_a_source(fat32[0], fat32[1]),
                                 {"disk/src.iso", "disk/SRC.ISO"}, 3, "disk/src.iso"),
            disks_of(fat32)),
    needing(refused_as_same_file("MergerfsPoolOfTheSourcesFolder",
                                 all_of({folder_named("real"), image_of(3, 0, "real/src.iso"),
                                         mergerfs_pool()}),
                                 {"pool/src.iso", "real/src.iso"}, 3, "real/src.iso"),
            [] { return missing({"mergerfs"}, "fuse", false); }),
    needing(refused_as_same_file("FuseOverlayfsMergedNameOfAnUpperFile",
                                 fuse_overlayfs_with_image_in("upper"),
                                 {"upper/src.iso", "merged/src.iso"}, 3, "upper/src.iso"),
            [] { return missing({"fuse-overlayfs"}, "fuse", false); }),
    // What lies beneath, however far: the image file of a FUSE file system,
    // every device of a large btrfs, the outermost of nested images, in a
    // mount table of any size.
    needing(refused_as_same_file("FuseFileSystemOfTheDestinationHoldingTheSource",
                                 fuse2fs_holding_a_source(), {"m/src.iso", "fs.img"}, 3,
                                 "m/src.iso"),
            fuse2fs),
    {.name = "DestinationInAFuseFileSystemOfTheSource",
     .setup = fuse2fs_holding_a_source(),
     .args = {"fs.img", "m/dst.iso"},
     .out = processing("fs.img") + messages::same_file,
     .status = 1,
     .check = absent("m/dst.iso"),
     .needs = fuse2fs},
    {.name = "NinthImageOfANineDiskBtrfs",
     .setup = btrfs_of_nine_disks(),
     .args = {"disk/src.iso", "nine.img"},
     .out = processing("disk/src.iso") + messages::same_file,
     .status = 1,
     .check = all_of({every_image_of_the_btrfs_refused(), disk_intact(nullptr)}),
     .needs = btrfs},
    needing(refused_as_same_file("OutermostOfFiveNestedImages", nested_file_systems(5),
                                 {"m4/src.iso", "l0.img"}, 3, "m4/src.iso"),
            disks_of(ext4)),
    {.name = "ImageBeneathInAMountTableOfThousands",
     .setup = all_of({btrfs_of_two_disks(), folder_named("stack")}),
     .args = {"disk/src.iso", "two.img"},
     .out = processing("disk/src.iso") + messages::same_file,
     .status = 1,
     .check = disk_intact(nullptr),
     .conditions = {.stacked_mounts = 4000},
     .needs =
         [] {
           const std::string lacking = btrfs();
           return lacking.empty() ? missing_mount_namespace() : lacking;
         }},
    // What cannot be told refuses: with no descriptor to spare, no read of
    // /proc or /sys can be made, and nothing is made inside the source.
    {.name = "NothingToldForWantOfDescriptors",
     .setup = disk_holding_a_source(ext4[0], ext4[1]),
     .args = {"disk.img", "disk/dst.iso"},
     .out = processing("disk.img") + messages::cannot_create_destination,
     .status = 1,
     .check = all_of({absent("disk/dst.iso"), disk_intact("disk.img")}),
     .conditions = {.open_files_limit = 5},
     .needs = disks_of(ext4),
     .native_only = "an emulator's or a sanitizer's runtime needs descriptors of its own"},
    lvm2_physical_volume,
    // A disk named as the destination, such as a stick that holds a file
    // system, is written whatever it holds once nothing holds it.
    {.name = "UnmountedDiskHoldingAFileSystemIsWritten",
     .setup = all_of({image_of(3),
                      [](Folder& folder) {
                        shell("truncate -s 16M " + quoted(folder.path() / "stick.img") +
                              " && mkfs.ext4 -q -F " + quoted(folder.path() / "stick.img"));
                      },
                      loop_device("stick.img", "stick")}),
     .args = {"src.iso", "stick"},
     .out = converted("src.iso", 3),
     .check =
         [](Folder& folder) {
           Bytes start = read_bytes(folder.path() / "stick.img");
           start.resize(std::size_t{3} * 2048);
           EXPECT_TRUE(same_image(start, expected_sectors(make_image(3))));
         },
     .needs = [] { return missing({"losetup", "mkfs.ext4", "truncate"}); }},
    // A file that a mounted loop device reads is in use as its disk is,
    // whatever it holds.
    {.name = "MountedImageThatIsItsOwnConversion",
     .setup = mounted_image_that_is_its_own_conversion(),
     .args = {"src.iso", "dst.img"},
     .out = processing("src.iso") + messages::cannot_create_destination,
     .status = 1,
     .check = disk_image_unchanged(),
     .needs = [] { return missing({"losetup", "mkfs.ext4", "mount", "truncate", "cksum"}); }},
    // With no /proc at all (a chroot), the test's tmpfs cannot be told: a
    // new file is made there, an existing one is kept.
    {.name = "NewDestinationWithoutProc",
     .setup = all_of({tmpfs_volume("volume"), image_of(3, 0, "volume/src.iso")}),
     .args = {"volume/src.iso", "volume/dst.iso"},
     .out = converted("volume/src.iso", 3),
     .check = destination_holds(3, 3, 0, "volume/dst.iso"),
     .conditions = {.without_proc = true},
     .needs = missing_mount_namespace,
     .native_only = "an emulator's or a sanitizer's runtime reads /proc itself"},
    {.name = "ExistingDestinationWithoutProc",
     .setup = all_of({tmpfs_volume("volume"), image_of(3, 0, "volume/src.iso"),
                      [](Folder& folder) {
                        write_bytes(folder.path() / "volume/dst.iso", Bytes(9000, std::byte{0x77}));
                      }}),
     .args = {"volume/src.iso", "volume/dst.iso"},
     .out = processing("volume/src.iso") + messages::cannot_create_destination,
     .status = 1,
     .check =
         [](Folder& folder) {
           expect_file(folder.path() / "volume/dst.iso", Bytes(9000, std::byte{0x77}));
         },
     .conditions = {.without_proc = true},
     .needs = missing_mount_namespace,
     .native_only = "an emulator's or a sanitizer's runtime reads /proc itself"},
    {.name = "ImageBeneathSetUpThroughSshfs",
     .setup = ext4_disk_through_sshfs(),
     .args = {"disk/src.iso", "real/disk.img"},
     .out = processing("disk/src.iso") + messages::cannot_create_destination,
     .status = 1,
     .check = disk_intact("real/disk.img"),
     .needs = sshfs_and_loops},
    {.name = "ImageBeneathSetUpThroughSshfsAsSource",
     .setup = ext4_disk_through_sshfs(),
     .args = {"real/disk.img", "disk/dst.iso"},
     .out = processing("real/disk.img") + messages::cannot_create_destination,
     .status = 1,
     .check = all_of({absent("disk/dst.iso"), disk_intact("real/disk.img")}),
     .needs = sshfs_and_loops},
    needing(refused_as_same_file("ViewOfTheLoopSourcesFileAMomentAfterARewrite",
                                 loop_source_and_a_view_after_a_rewrite(), {"loop", "view/src.iso"},
                                 301, "real/src.iso"),
            fuse_mirrors_and_loops),
};

// A disk whose one failed write is reported as EOPNOTSUPP, or EINVAL, which
// a program may take for "this call is not supported here".
Case fails_one_write(const char* name, const char* error) {
  return {.name = name,
          .setup = all_of({sparse_image_of(20'000, 300), faulty_disk("faulty", error)}),
          .args = {"src.iso", "faulty/dst.iso"},
          .out = processing("src.iso") + messages::converting,
          .status = 1,
          .out_end = cannot_write,
          .needs = [] {
            if (std::string(SORVANE_FAULTY_DISK).empty())
              return std::string("needs libfuse3-dev and pkg-config to build tests/faulty_disk");
            return missing({"losetup", "mkfs.ext4", "truncate"}, "fuse");
          }};
}

// The faulty disk is a program of this machine, which a cross build does not
// make: the native build runs its rows.
std::vector<Case> all_kernel_cases() {
  std::vector<Case> cases(std::begin(kernel_cases), std::end(kernel_cases));
  if (!SORVANE_EMULATED) {
    cases.push_back(fails_one_write("DiskFailsOneWriteWithEOPNOTSUPP", "EOPNOTSUPP"));
    cases.push_back(fails_one_write("DiskFailsOneWriteWithEINVAL", "EINVAL"));
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(DiskImages, Program, testing::ValuesIn(disk_image_cases),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(KernelCases, Program, testing::ValuesIn(all_kernel_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvane::test
