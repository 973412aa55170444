#include "common/block_copier.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "common/os_error.h"

namespace vek {
namespace {

// Bounds the bookkeeping of a run, so that its memory does not grow with the
// number of ranges; a longer run is copied as several.
constexpr std::size_t kMaxRunRanges = 4096;
// One system call moves at most this much, well inside what ssize_t reports.
constexpr std::uint64_t kMaxKernelPiece = std::uint64_t{1} << 30;
constexpr std::uint64_t kLargestOffset = std::numeric_limits<off_t>::max();

// Errors by which a system says it cannot copy between these two files inside
// the kernel, rather than that the copy itself failed.
bool kernel_refuses(int error) {
  return error == EXDEV || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

}  // namespace

ssize_t kernel_copy_file_range(int in_fd, off_t* in_offset, int out_fd, std::size_t length) {
  return ::copy_file_range(in_fd, in_offset, out_fd, nullptr, length, 0);
}

Status BlockCopier::copy(std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return {};
  if (offset > kLargestOffset) {
    VEK_TRY(flush());
    return fail(os_error(EINVAL));
  }
  if (length > known_size_ || offset > known_size_ - length) {
    VEK_TRY(flush());
    VEK_TRY_ASSIGN(known_size_, source_.size());
    if (length > known_size_ || offset > known_size_ - length) return fail(kUnexpectedEof);
  }
  if (!run_ends_.empty() &&
      (offset != run_offset_ + run_ends_.back() || run_ends_.size() == kMaxRunRanges)) {
    VEK_TRY(flush());
  }
  if (run_ends_.empty()) run_offset_ = offset;
  run_ends_.push_back(offset + length - run_offset_);
  return {};
}

Status BlockCopier::flush() {
  if (run_ends_.empty()) return {};
  const std::uint64_t length = run_ends_.back();
  const std::uint64_t start = out_.size();
  std::uint64_t done = 0;
  Status status;
  if (!kernel_refused_ && length >= kKernelRunBytes) status = copy_in_kernel(length, done);
  if (status && done < length) {
    status = out_.append_from(source_, run_offset_ + done, length - done);
  }
  if (!status) {
    // Whatever of the failed range reached the output goes again.
    const std::uint64_t reached = out_.size() - start;
    const auto after = std::upper_bound(run_ends_.begin(), run_ends_.end(), reached);
    const std::uint64_t whole = after == run_ends_.begin() ? 0 : *std::prev(after);
    (void)out_.truncate(start + whole);
  }
  run_ends_.clear();
  return status;
}

// Leaves `done` at what was copied. A short copy continues where it stopped;
// when the kernel copies nothing or refuses, the rest is left to a read, which
// also tells an input that ended early from one the kernel cannot copy.
Status BlockCopier::copy_in_kernel(std::uint64_t length, std::uint64_t& done) {
  VEK_TRY_ASSIGN(const int out_fd, out_.descriptor_for_append());
  while (done < length) {
    off_t in_offset = static_cast<off_t>(run_offset_ + done);
    const auto piece = static_cast<std::size_t>(std::min(length - done, kMaxKernelPiece));
    const ssize_t copied = kernel_copy_(source_.descriptor(), &in_offset, out_fd, piece);
    if (copied < 0) {
      if (errno == EINTR) continue;
      if (kernel_refuses(errno)) {
        kernel_refused_ = true;
        return {};
      }
      return fail(os_error(errno));
    }
    if (copied == 0) return {};
    out_.appended_directly(static_cast<std::uint64_t>(copied));
    done += static_cast<std::uint64_t>(copied);
  }
  return {};
}

}  // namespace vek
