/*
 * Opens a file read-only and reads it only with pread at explicit offsets, retrying system calls a
 * signal interrupted. read_exact_at loops until its span is full. read_vector_at first checks the
 * range against the file's current size, so a bogus length fails before anything is allocated.
 */
#include "common/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <new>

#include "common/file_name.h"
#include "common/os_error.h"

namespace vek {

Result<InputFile> InputFile::open(const std::string& path) {
  VEK_TRY(check_file_name(path));
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error(errno));
  return InputFile(UniqueFd(fd));
}

Status InputFile::read_exact_at(std::uint64_t offset, std::span<std::byte> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    // Offsets beyond the signed range are refused by the system as invalid.
    const std::uint64_t position = offset + done;
    // The second test catches offset + done wrapping around; e.g. offset 2^64 - 1 with done 1
    // gives position 0.
    if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        position < offset) {
      return fail(os_error(EINVAL));
    }
    const ssize_t got =
        ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(position));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    // Zero bytes means the file ended before `out` was full.
    if (got == 0) return fail(kUnexpectedEof);
    done += static_cast<std::size_t>(got);
  }
  return {};
}

Status InputFile::check_readable(std::uint64_t offset, std::uint64_t length) const {
  VEK_TRY_ASSIGN(const std::uint64_t file_size, size());
  // Comparing with file_size - offset avoids overflowing offset + length: offset 10 with length
  // 2^64 - 1 fails on the length alone.
  if (offset > file_size || length > file_size - offset) {
    return fail(kUnexpectedEof);
  }
  return {};
}

Result<std::vector<std::byte>> InputFile::read_vector_at(std::uint64_t offset,
                                                         std::uint64_t length) const {
  VEK_TRY(check_readable(offset, length));
  if (length > std::numeric_limits<std::size_t>::max()) {
    return fail(kUnexpectedEof);
  }
  std::vector<std::byte> buffer;
  // resize zero-fills and may throw; a failure to get the memory becomes an Error instead of an
  // exception.
  try {
    buffer.resize(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    return fail(Error::with("Not enough memory to read bytes: ", length));
  }
  VEK_TRY(read_exact_at(offset, buffer));
  return buffer;
}

Result<std::uint64_t> InputFile::size() const {
  struct stat info{};
  if (::fstat(fd_.get(), &info) != 0) return fail(os_error(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

Result<FileIdentity> InputFile::identity() const {
  struct stat info{};
  if (::fstat(fd_.get(), &info) != 0) return fail(os_error(errno));
  return FileIdentity{info.st_dev, info.st_ino};
}

}  // namespace vek
