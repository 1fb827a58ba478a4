// SPDX-License-Identifier: MIT
#include "files.hpp"

#include "io_loop.hpp"

namespace sorvane {

namespace {

class NativeDisk final : public DiskSteps {
 public:
  explicit NativeDisk(const NativeFile& file) : file_(file) {}
  bool start(ByteRange range) override {
    return start_writeback(file_, range.offset, range.length);
  }
  bool wait(ByteRange range) override {
    return wait_for_writeback(file_, range.offset, range.length);
  }
  bool flush() override { return flush_to_disk(file_); }
  double now() override { return steady_seconds(); }

 private:
  const NativeFile& file_;
};

// The format that the first bytes of `file` show.
ImageFormat format_of(const NativeFile& file) {
  std::byte head[signature_span];
  const std::int64_t got = read_full(head, [&](std::byte* data, std::size_t size) {
    return read_some_at(file, data, size, data - head);
  });
  return image_format(std::span(head, static_cast<std::size_t>(got)));
}

// The format that the file at `path`, open as `file`, shows, read through a
// name of its own where it can be.
ImageFormat format_of(const NativeFile& reader, const NameFacts& file) {
  FileFacts read;
  if (!reader.is_open() || !gather_facts(reader, nullptr, read) ||
      read.file().device != file.device || read.file().inode != file.inode ||
      !ready_to_read(reader)) {
    return ImageFormat::unknown;
  }
  return format_of(reader);
}

}  // namespace

bool standard_output_shows_an_original() {
  FileFacts output;
  return standard_output_facts(output) && output.file().kind == FileKind::regular &&
         output.file().size > 0 &&
         format_of(open_standard_output_to_read(), output.file()) == ImageFormat::records_2056;
}

bool SourceFile::open(const char* path) {
  file_ = open_to_read(path);
  if (!file_.is_open() || !gather_facts(file_, path, facts_)) return false;
  const FileKind kind = facts_.file().kind;
  if (kind != FileKind::regular && kind != FileKind::block_device) return false;
  if (!ready_to_read(file_)) return false;
  format_ = format_of(file_);
  if (!measure(file_, byte_size_)) return false;
  // macOS and the BSDs give a disk device no end position: it would convert
  // as an empty image.
  return kind != FileKind::block_device || byte_size_ > 0;
}

std::int64_t SourceFile::read_full(std::span<std::byte> buffer) {
  return sorvane::read_full(
      buffer, [this](std::byte* data, std::size_t size) { return read_some(file_, data, size); });
}

bool SourceFile::is_standard_output() const {
  FileFacts output;
  return standard_output_facts(output) && may_be_same_file(output, facts_);
}

Refusal DestinationFile::open(const char* path, const FileFacts& source, std::int64_t image_size) {
  file_ = open_to_write(path);
  FileFacts facts;
  if (!file_.is_open() || !gather_facts(file_, path, facts)) return Refusal::cannot_create;
  FileFacts output;
  const bool output_known = standard_output_facts(output);
  const bool in_use = !claim_disk(file_, path);
  const bool existing = facts.file().kind == FileKind::regular && facts.file().size > 0;
  const ImageFormat format =
      existing ? format_of(open_to_read(path), facts.file()) : ImageFormat::unknown;
  if (const Refusal refused = refusal({.source = source,
                                       .destination = facts,
                                       .output = output_known ? &output : nullptr,
                                       .destination_in_use = in_use,
                                       .destination_format = format});
      refused != Refusal::none) {
    return refused;
  }
  const FileKind kind = facts.file().kind;
  on_disk_ = kind == FileKind::regular || kind == FileKind::block_device;
  paced_ = on_disk_ && can_write_back(file_);
  old_size_ = kind == FileKind::regular ? facts.file().size : 0;
  pacer_ = WritebackPacer(image_size);
  return Refusal::none;
}

bool DestinationFile::write_all(std::span<const std::byte> bytes) {
  if (!sorvane::write_all(bytes, [this](const std::byte* data, std::size_t size) {
        return write_some(file_, data, size);
      })) {
    return false;
  }
  written_ += static_cast<std::int64_t>(bytes.size());
  NativeDisk disk(file_);
  return !paced_ || pacer_.written(written_, disk);
}

// The old tail is cut only once the sectors before it are on the disk: a
// power cut in between leaves the whole image followed by old bytes, never
// a file cut over old sectors.
bool DestinationFile::complete() {
  if (!flush()) return false;
  if (old_size_ > written_ && (!truncate_to(file_, written_) || !flush())) return false;
  return file_.close();
}

bool DestinationFile::flush() const {
  return !on_disk_ || flush_to_disk(file_);
}

}  // namespace sorvane
