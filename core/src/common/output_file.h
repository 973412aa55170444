#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/input_file.h"
#include "common/result.h"
#include "common/unique_fd.h"

namespace vek {

// A new file written through one buffer of kOutputBufferBytes. Dropping it
// without close() writes out what is buffered (ignoring a failure of that
// write) and closes it, so a failed writer leaves its partial file behind.
class OutputFile {
 public:
  static constexpr std::size_t kOutputBufferBytes = 1'048'576;

  // Creates or truncates `path` for writing.
  static Result<OutputFile> create(const std::string& path);

  OutputFile(OutputFile&&) noexcept = default;
  OutputFile& operator=(OutputFile&&) noexcept = default;
  ~OutputFile();

  // Pieces that fit are buffered; a piece that does not fit writes the buffer
  // out first, and a piece at least as large as the buffer goes straight out.
  Status write(std::span<const std::byte> bytes);
  Status write_zeros(std::uint64_t count);
  Status flush();

  // Appends `length` bytes of `source` from `offset`, read straight into the
  // buffer one buffer's worth at a time. A failed read appends nothing of the
  // piece it was filling; the pieces before it stay appended.
  Status append_from(const InputFile& source, std::uint64_t offset, std::uint64_t length);

  // Every byte appended so far, written out or still buffered.
  std::uint64_t size() const { return flushed_ + used_; }

  // Drops every byte appended after the first `length` (at most size()).
  Status truncate(std::uint64_t length);

  // Writes the buffer out and lends the descriptor, positioned at the file's
  // end, to a writer that appends to it directly (a copy inside the kernel)
  // and then reports how much it wrote with appended_directly().
  Result<int> descriptor_for_append();
  void appended_directly(std::uint64_t count) { flushed_ += count; }

  // The file's length on disk, which includes only what was flushed.
  Result<std::uint64_t> length_on_disk() const;

  Status close();

 private:
  explicit OutputFile(UniqueFd fd);
  Status write_all(std::span<const std::byte> bytes);

  UniqueFd fd_;
  std::vector<std::byte> buffer_;
  std::size_t used_ = 0;
  std::uint64_t flushed_ = 0;
};

}  // namespace vek
