// SPDX-License-Identifier: MIT
#include "files.hpp"

#include <algorithm>

#include "heads.hpp"
#include "io_loop.hpp"

namespace sorvane {

namespace {

class NativeDisk final : public DiskSteps {
 public:
  NativeDisk(const NativeFile& file, WritebackWorkers& workers) : file_(file), workers_(workers) {}
  bool start(ByteRange range) override {
    return start_writeback(file_, range.offset, range.length);
  }
  bool hand_over(ByteRange range) override {
    return workers_.start(file_, range.offset, range.length);
  }
  bool wait(ByteRange range) override {
    return workers_.started(range.offset) && wait_for_writeback(file_, range.offset, range.length);
  }
  void forget(ByteRange range) override { forget_cached(file_, range.offset, range.length); }
  double now() override { return steady_seconds(); }
  double thread_time() override { return thread_seconds(); }

 private:
  const NativeFile& file_;
  WritebackWorkers& workers_;
};

// Each file's first bytes, in storage of its own, out of the stack.
using HeadBytes = std::byte[head_size];
HeadBytes source_head;
HeadBytes destination_head;
HeadBytes output_head;

// The first bytes of `file`, read at offsets, its position left alone.
std::span<const std::byte> read_head(const NativeFile& file, std::span<std::byte> head) {
  const std::int64_t got = read_full(head, [&](std::byte* data, std::size_t size) {
    return read_some_at(file, data, size, data - head.data());
  });
  return head.first(static_cast<std::size_t>(got));
}

// `bytes` written over the start of `file`, its position left alone.
bool write_head(const NativeFile& file, std::span<const std::byte> bytes) {
  return write_all(bytes, [&](const std::byte* data, std::size_t size) {
    return write_some_at(file, data, size, data - bytes.data());
  });
}

}  // namespace

bool SourceFile::open(const char* path) {
  file_ = open_to_read(path);
  if (!file_.is_open() || !gather_facts(file_, path, facts_)) return false;
  const FileKind kind = facts_.file().kind;
  if (kind != FileKind::regular && kind != FileKind::block_device) return false;
  if (!ready_to_read(file_) || !measure(file_, byte_size_)) return false;
  head_ = read_head(file_, source_head);
  // macOS and the BSDs give a disk device no end position: it would convert
  // as an empty image.
  return kind != FileKind::block_device || byte_size_ > 0;
}

bool SourceFile::starts_with(std::span<const std::byte> bytes) const {
  static std::byte now[sector_size];
  const std::span<const std::byte> read = read_head(file_, std::span(now).first(bytes.size()));
  return std::equal(read.begin(), read.end(), bytes.begin(), bytes.end());
}

bool SourceFile::shorter_than_its_disc() const {
  return format() == ImageFormat::original &&
         disc_size_of_original(head_) > split_records(byte_size_).record_count * sector_size;
}

std::int64_t SourceFile::read_full(std::span<std::byte> buffer) {
  const std::int64_t got = sorvane::read_full(
      buffer, [this](std::byte* data, std::size_t size) { return read_some(file_, data, size); });
  // What has been read is read once: its pages may go, a window at a time,
  // each starting and ending on a boundary that no large page of the cache
  // lies across, as the system keeps a page that a range cuts; the last
  // once all is read.
  constexpr std::int64_t boundary = WritebackPacer::largest_window;
  read_ += got;
  const std::int64_t behind = read_ / boundary * boundary;
  if (read_ == split_records(byte_size_).record_count * record_size) {
    forget_cached(file_, forgotten_, 0);
    forgotten_ = read_;
  } else if (behind - forgotten_ >= boundary) {
    forget_cached(file_, forgotten_, behind - forgotten_);
    forgotten_ = behind;
  }
  return got;
}

bool SourceFile::unchanged() const {
  std::int64_t size = 0;
  std::int64_t time = 0;
  std::int64_t changed = 0;
  return size_and_time(file_, size, time, changed) && size == facts_.file().size &&
         time == facts_.file().modified_ns && changed == facts_.file().changed_ns;
}

// Standard output opens to be written; its file is opened anew to be read.
void StandardOutput::gather() {
  known_ = standard_output_facts(facts_);
  if (!known_ || facts_.file().kind != FileKind::regular || facts_.file().size == 0) return;
  const NativeFile reader = open_standard_output_to_read();
  if (reader.is_open()) head_ = read_head(reader, output_head);
}

void StandardOutput::retell() {
  if (known_) standard_output_size_and_time(facts_.names[0].size, facts_.names[0].modified_ns);
}

void DestinationFile::look_at(const char* path) {
  told_ = {};
  bool exists = true;
  if (!gather_folder_facts(path, exists, folder_)) return;
  if (exists) {
    open(path);
  } else {
    told_.folder = &folder_;
  }
}

void DestinationFile::create(const char* path) {
  open(path);
}

void DestinationFile::open(const char* path) {
  told_ = {};
  bool readable = false;
  file_ = open_to_write(path, readable);
  if (!file_.is_open() || !gather_facts(file_, path, facts_)) return;
  told_.in_use = !claim_disk(file_, path);
  const FileKind kind = facts_.file().kind;
  // What is written over is read through the descriptor that writes it, so
  // that no rename or link changed in between can show another file's bytes.
  const bool existing = holds_bytes(facts_.file());
  if (existing && readable) told_.head = read_head(file_, destination_head);
  told_.unread =
      existing && kind == FileKind::regular &&
      static_cast<std::int64_t>(told_.head.size()) < std::min(facts_.file().size, head_size);
  told_.size = facts_.file().size;
  if (kind == FileKind::block_device && !measure(file_, told_.size)) return;
  told_.file = &facts_;
}

bool DestinationFile::prepare(const SourceFile& source) {
  const FileKind kind = facts_.file().kind;
  on_disk_ = kind == FileKind::regular || kind == FileKind::block_device;
  paced_ = on_disk_ && can_write_back(file_);
  old_size_ = kind == FileKind::regular ? facts_.file().size : 0;
  return old_size_ == 0 || !writes_reach(source);
}

// A name that nothing ties to the source may still show it, through a view
// whose cache keeps old bytes: the image's first sector is written and put
// on the disk, and where the source then reads as it, the source's own
// first bytes are put back.  One flush, over an existing file alone; where
// the sector holds what the source's start already holds, nothing can be
// told, and the conversion in place still loses no byte before it is read.
bool DestinationFile::writes_reach(const SourceFile& source) {
  const std::span<const std::byte> head = source.head();
  if (static_cast<std::int64_t>(head.size()) < record_size) return false;
  const std::span<const std::byte> sector = head.subspan(prefix_size, sector_size);
  const std::span<const std::byte> old = head.first(sector_size);
  if (std::equal(sector.begin(), sector.end(), old.begin())) return false;
  if (!write_head(file_, sector) || !flush() || !source.starts_with(sector)) return false;
  write_head(file_, old);
  flush();
  return true;
}

bool DestinationFile::write_all(std::span<const std::byte> bytes) {
  if (!sorvane::write_all(bytes, [this](const std::byte* data, std::size_t size) {
        return write_some(file_, data, size);
      })) {
    return false;
  }
  written_ += static_cast<std::int64_t>(bytes.size());
  NativeDisk disk(file_, workers_);
  return !paced_ || pacer_.written(written_, disk);
}

// The old tail is cut only once the sectors before it are on the disk: a
// power cut in between leaves the whole image followed by old bytes, never
// a file cut over old sectors.
bool DestinationFile::complete() {
  if (!workers_.finish() || !flush()) return false;
  if (old_size_ > written_ && (!truncate_to(file_, written_) || !flush())) return false;
  if (on_disk_) forget_cached(file_, 0, 0);
  return file_.close();
}

bool DestinationFile::flush() const {
  return !on_disk_ || flush_to_disk(file_);
}

}  // namespace sorvane
