// SPDX-License-Identifier: MIT
// A disk that fails one chosen write, for the real-kernel tests: a FUSE file
// system with the file "disk", kept in a backing file, and the file
// "control".  Once anything is written to "control", the next write to
// "disk" fails with the error given, as a failing device or a thin volume
// reports a lost write; every other call works.  A loop device over "disk"
// makes it a block device for a real file system.
//   faulty_disk MOUNT-POINT BACKING-FILE EIO|EINVAL|EOPNOTSUPP
// It runs in the background once mounted; umount ends it.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "fuse_disk.hpp"

namespace {

int backing = -1;
int error_to_give = EIO;
bool armed = false;

int get_attributes(const char* path, struct stat* info, fuse_file_info* /* file */) {
  *info = {};
  const std::string_view name = path;
  if (name == "/") {
    info->st_mode = S_IFDIR | 0755;
    info->st_nlink = 2;
  } else if (name == "/disk" || name == "/control") {
    struct stat backing_info {};
    if (fstat(backing, &backing_info) != 0) return -errno;
    info->st_mode = S_IFREG | 0600;
    info->st_nlink = 1;
    info->st_size = name == "/disk" ? backing_info.st_size : 0;
  } else {
    return -ENOENT;
  }
  return 0;
}

int read_folder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /* offset */,
                fuse_file_info* /* file */, fuse_readdir_flags /* flags */) {
  if (std::string_view(path) != "/") return -ENOENT;
  for (const char* name : {".", "..", "disk", "control"})
    fill(buffer, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int open_file(const char* path, fuse_file_info* /* file */) {
  const std::string_view name = path;
  return name == "/disk" || name == "/control" ? 0 : -ENOENT;
}

int read_file(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) {
  if (std::string_view(path) != "/disk") return 0;
  const ssize_t n = pread(backing, buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int write_file(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info*) {
  if (std::string_view(path) == "/control") {
    armed = true;
    return static_cast<int>(size);
  }
  if (armed) {
    armed = false;
    return -error_to_give;
  }
  const ssize_t n = pwrite(backing, buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int truncate_file(const char* /* path */, off_t /* size */, fuse_file_info* /* file */) {
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: faulty_disk MOUNT-POINT BACKING-FILE EIO|EINVAL|EOPNOTSUPP\n");
    return 2;
  }
  backing = open(argv[2], O_RDWR);
  const std::string_view error = argv[3];
  error_to_give = error == "EINVAL" ? EINVAL : error == "EOPNOTSUPP" ? EOPNOTSUPP : EIO;
  if (backing < 0) {
    std::perror(argv[2]);
    return 1;
  }
  fuse_operations operations{};
  operations.getattr = get_attributes;
  operations.readdir = read_folder;
  operations.open = open_file;
  operations.read = read_file;
  operations.write = write_file;
  operations.truncate = truncate_file;
  // One thread, so that the write that fails is the next one the kernel sends.
  return serve_fuse_disk("faulty_disk", argv[1], argv[2], operations);
}
