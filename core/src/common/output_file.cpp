/*
 * Writes a new file through one fixed buffer: flushed_ counts bytes handed to the descriptor and
 * used_ those still buffered, so size() is their sum. truncate cuts either the buffer alone or the
 * file too. descriptor_for_append empties the buffer first, so a direct writer's bytes land after
 * everything appended so far, and appended_directly adds them to flushed_.
 */
#include "common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/file_name.h"
#include "common/os_error.h"

namespace vek {

OutputFile::OutputFile(UniqueFd fd) : fd_(std::move(fd)), buffer_(kOutputBufferBytes) {}

Result<OutputFile> OutputFile::create(const std::string& path) {
  VEK_TRY(check_file_name(path));
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error(errno));
  return OutputFile(UniqueFd(fd));
}

OutputFile::~OutputFile() {
  if (fd_) {
    (void)flush();
    fd_.reset();
  }
}

Status OutputFile::write_all(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd_.get(), bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    // A zero-byte write of a non-empty span would otherwise loop forever, so it is reported as
    // EIO.
    if (put == 0) return fail(os_error(EIO));
    flushed_ += static_cast<std::uint64_t>(put);
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

Status OutputFile::write(std::span<const std::byte> bytes) {
  // Flushing first keeps the order: buffered bytes reach the file before a piece that goes
  // straight out.
  if (bytes.size() > buffer_.size() - used_) VEK_TRY(flush());
  if (bytes.size() >= buffer_.size()) return write_all(bytes);
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

Status OutputFile::write_zeros(std::uint64_t count) {
  static constexpr std::byte kZeros[4096] = {};
  while (count > 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof(kZeros)));
    VEK_TRY(write(std::span(kZeros, piece)));
    count -= piece;
  }
  return {};
}

Status OutputFile::flush() {
  // The buffer is emptied even when the write fails, so that a later flush
  // (the destructor's) does not repeat a part-written piece.
  const std::size_t pending = std::exchange(used_, 0);
  return write_all(std::span(buffer_.data(), pending));
}

Status OutputFile::append_from(const InputFile& source, std::uint64_t offset,
                               std::uint64_t length) {
  while (length > 0) {
    if (used_ == buffer_.size()) VEK_TRY(flush());
    const auto piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer_.size() - used_));
    // Reading into the unused tail leaves used_ unchanged on failure, so none of that piece counts
    // as appended.
    VEK_TRY(source.read_exact_at(offset, std::span(buffer_).subspan(used_, piece)));
    used_ += piece;
    offset += piece;
    length -= piece;
  }
  return {};
}

Status OutputFile::truncate(std::uint64_t length) {
  // The cut lies within the buffer, so only used_ shrinks; e.g. flushed_ 100, used_ 50 and length
  // 120 leave used_ at 20.
  if (length >= flushed_) {
    used_ = static_cast<std::size_t>(std::min<std::uint64_t>(used_, length - flushed_));
    return {};
  }
  used_ = 0;
  if (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0) return fail(os_error(errno));
  // The position is moved back to the new end, so later writes continue there instead of leaving a
  // hole past it.
  if (::lseek(fd_.get(), static_cast<off_t>(length), SEEK_SET) < 0) return fail(os_error(errno));
  flushed_ = length;
  return {};
}

Result<int> OutputFile::descriptor_for_append() {
  VEK_TRY(flush());
  return fd_.get();
}

Result<std::uint64_t> OutputFile::length_on_disk() const {
  struct stat info{};
  if (::fstat(fd_.get(), &info) != 0) return fail(os_error(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

Status OutputFile::close() {
  Status flushed = flush();
  // The descriptor is closed even after a failed flush, and the flush's error wins over a close
  // error.
  const int closed = fd_.reset();
  VEK_TRY(flushed);
  if (closed != 0) return fail(os_error(errno));
  return {};
}

}  // namespace vek
