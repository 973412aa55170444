#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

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

  // The file's length on disk, which includes only what was flushed.
  Result<std::uint64_t> length_on_disk() const;

  Status close();

 private:
  explicit OutputFile(UniqueFd fd);
  Status write_all(std::span<const std::byte> bytes);

  UniqueFd fd_;
  std::vector<std::byte> buffer_;
  std::size_t used_ = 0;
};

}  // namespace vek
