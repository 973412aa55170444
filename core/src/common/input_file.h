#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/unique_fd.h"

namespace vek {

// Identifies a file independently of the path that names it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A file opened for reading, read only by positioned exact reads so that no
// operation depends on where an earlier one left a file position.
class InputFile {
 public:
  static Result<InputFile> open(const std::string& path);

  // Fills `out` from `offset`; the end of the file first is kUnexpectedEof.
  Status read_exact_at(std::uint64_t offset, std::span<std::byte> out) const;

  // Reads `length` bytes from `offset` into a new buffer. A length the file
  // cannot hold fails as the read would, before anything is allocated.
  Result<std::vector<std::byte>> read_vector_at(std::uint64_t offset, std::uint64_t length) const;

  // Fails with kUnexpectedEof when [offset, offset + length) is not inside
  // the file as it is now: checked before a large buffer is allocated.
  Status check_readable(std::uint64_t offset, std::uint64_t length) const;

  Result<std::uint64_t> size() const;
  Result<FileIdentity> identity() const;

  // For copies inside the kernel, which read by offset too.
  int descriptor() const { return fd_.get(); }

 private:
  explicit InputFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace vek
