// SPDX-License-Identifier: MIT
// What a platform provides to a run: its files, what it tells of them, their
// way to the disk, and the process around them.  POSIX in platform_posix.cpp,
// with what Linux alone tells in platform_linux.cpp; Windows in
// platform_win32.cpp, each with a header of its own for what only it has.
// Each call that can fail returns false, or -1 for a count, on any error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "identity.hpp"

namespace sorvane {

// Owns one open file of the platform (a descriptor, or a Windows handle)
// and closes it on destruction.
class NativeFile {
 public:
  static constexpr std::intptr_t none = -1;

  NativeFile() = default;
  explicit NativeFile(std::intptr_t handle) : handle_(handle) {}
  NativeFile(NativeFile&& other) noexcept : handle_(other.release()) {}
  NativeFile& operator=(NativeFile&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.release();
    }
    return *this;
  }
  NativeFile(const NativeFile&) = delete;
  NativeFile& operator=(const NativeFile&) = delete;
  ~NativeFile() { close(); }

  bool is_open() const { return handle_ != none; }
  std::intptr_t get() const { return handle_; }
  std::intptr_t release() {
    const std::intptr_t handle = handle_;
    handle_ = none;
    return handle;
  }
  bool close();  // true when the file was open and closed cleanly

 private:
  std::intptr_t handle_ = none;
};

// Opening.  The source opens without waiting for a writer (a FIFO), which
// ready_to_read undoes once it is known to be a file or a disk.  The
// destination is created where it is missing and never emptied; a file or
// a disk opens to be read too where it may be, and `readable` says so, so
// that what is written over is read through the descriptor that writes it.
NativeFile open_to_read(const char* path);
bool ready_to_read(const NativeFile& file);
NativeFile open_to_write(const char* path, bool& readable);
// Holds a disk opened as `path` for the run alone, where the platform can
// (Linux): false while a mounted file system or another program holds it,
// or for a file, while a loop device over it is so held.  Any other file is
// left as it is.
bool claim_disk(NativeFile& file, const char* path);

// Where nothing is at `path` yet, what the system tells of the folder that
// a new file of that name would be made in (the target's, for a link that
// leads nowhere), so that it can be refused before it is made; `exists`
// where something is there (always on Windows, where no file system lives
// inside a file the program can tell).  False where the folder cannot be told.
bool gather_folder_facts(const char* path, bool& exists, FileFacts& facts);
// What the system tells of an open file and of the name it was opened by;
// of standard output, where it is a file that can be named.
bool gather_facts(const NativeFile& file, const char* path, FileFacts& facts);
bool standard_output_facts(FileFacts& facts);
// Standard output's size and time of last change now, where it is a file.
bool standard_output_size_and_time(std::int64_t& size, std::int64_t& modified_ns);
// Standard output's file opened anew to read it, where it can be and is
// still that file, ready to be read.
NativeFile open_standard_output_to_read();
// The end position, the position left at the start.
bool measure(const NativeFile& file, std::int64_t& byte_size);
// The size, the time of the last change of its bytes and that of its inode
// that the system tells of an open file now.
bool size_and_time(const NativeFile& file, std::int64_t& size, std::int64_t& modified_ns,
                   std::int64_t& changed_ns);

// Transfers, as POSIX read and write count them: bytes moved, 0 at the end,
// or -1.
std::int64_t read_some(const NativeFile& file, std::byte* data, std::size_t size);
// The same from `offset` on, the position left where it was.
std::int64_t read_some_at(const NativeFile& file, std::byte* data, std::size_t size,
                          std::int64_t offset);
std::int64_t write_some(const NativeFile& file, const std::byte* data, std::size_t size);
std::int64_t write_some_at(const NativeFile& file, const std::byte* data, std::size_t size,
                           std::int64_t offset);
bool truncate_to(const NativeFile& file, std::int64_t size);

// The way to the disk: the writeback of parts of a file, where the platform
// can pace it (Linux; asked once, before anything is written), and the wait
// until the device, its own cache included, holds the file's data.  A disk
// reports a lost write only once, to the first call that asks.
bool can_write_back(const NativeFile& file);
bool start_writeback(const NativeFile& file, std::int64_t offset, std::int64_t length);
bool wait_for_writeback(const NativeFile& file, std::int64_t offset, std::int64_t length);
bool flush_to_disk(const NativeFile& file);

// The system's own workers for the writeback of parts of a file, so that
// the thread converts on while they start it: Linux's io_uring, where the
// kernel, its settings and the process's filters allow one; none elsewhere.
// Set up on first use; a range handed over stays in their hands, and the
// file open, until the wait for it.
class WritebackWorkers {
 public:
  WritebackWorkers() = default;
  WritebackWorkers(const WritebackWorkers&) = delete;
  WritebackWorkers& operator=(const WritebackWorkers&) = delete;
  ~WritebackWorkers();  // NOLINT(performance-trivially-destructible): Linux frees its ring
  // Has them start the writeback of a range, as start_writeback does; false
  // where there are none, or none free, and nothing is started.
  bool start(const NativeFile& file, std::int64_t offset, std::int64_t length);
  // Waits until the range handed over at `offset`, if any, has been
  // started; false where that or an earlier start failed, or where the wait
  // cannot be had.
  bool started(std::int64_t offset);
  // The same for every range handed over.
  bool finish();

 private:
  struct Ring;
  Ring* ring_ = nullptr;
  bool refused_ = false;  // the system has none to give
};
// Tells the system that the run needs the pages of a range of the file no
// more, from `offset` on, to the end where `length` is 0 (Linux, as dd's
// nocache flags do); elsewhere nothing.  Pages still to be written back stay.
void forget_cached(const NativeFile& file, std::int64_t offset, std::int64_t length);
double steady_seconds();
double thread_seconds();  // the processor time the calling thread has used

// Readies the process for a run as a shell or a script starts it: standard
// input, output and error are open, so no file of the run can take their
// place; every piece of text reaches the output as it is printed, so a log
// shows where a killed run stopped; the console shows the paths as they are
// spelled; and a write past the file size limit, or to an output whose reader
// has gone, fails instead of ending the process.  False where the standard
// descriptors cannot all be had: nothing may then be opened or printed.
bool prepare_process();

// The command-line arguments, program name first, as the byte strings the
// platform's file names are made of (UTF-8 on Windows).  POSIX uses `argv`
// in place, so that reading the command line cannot fail.
std::span<char* const> command_line(int argc, char** argv);

}  // namespace sorvane
