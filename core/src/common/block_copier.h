#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/input_file.h"
#include "common/output_file.h"
#include "common/result.h"

namespace vek {

// copy_file_range(2) from `in_offset` to the output descriptor's own position.
// A parameter of BlockCopier, so that tests can refuse or shorten it.
using KernelCopy = ssize_t (*)(int in_fd, off_t* in_offset, int out_fd, std::size_t length);
ssize_t kernel_copy_file_range(int in_fd, off_t* in_offset, int out_fd, std::size_t length);

// Appends byte ranges of one input file to an output file. Ranges that
// continue one another join into one run; a long run is copied inside the
// kernel, a short one is read through the output's own buffer, so memory stays
// bounded whatever a range's length. Each range is appended whole or not at
// all: after a failure the output ends with the ranges before the failed one.
// Call flush() before writing to the output directly.
class BlockCopier {
 public:
  // Runs at least this long are worth a flush of the output and a system call.
  static constexpr std::uint64_t kKernelRunBytes = 128 * 1024;

  BlockCopier(const InputFile& source, OutputFile& out,
              KernelCopy kernel_copy = kernel_copy_file_range)
      : source_(source), out_(out), kernel_copy_(kernel_copy) {}

  // Queues `length` bytes from `offset`. A range the file does not hold fails
  // here, as its read would, once the ranges queued before it are copied.
  Status copy(std::uint64_t offset, std::uint64_t length);

  // Copies every queued range.
  Status flush();

 private:
  Status copy_in_kernel(std::uint64_t length, std::uint64_t& done);

  const InputFile& source_;
  OutputFile& out_;
  KernelCopy kernel_copy_;
  bool kernel_refused_ = false;
  std::uint64_t known_size_ = 0;
  std::uint64_t run_offset_ = 0;
  std::vector<std::uint64_t> run_ends_;  // each queued range's end, from run_offset_
};

}  // namespace vek
