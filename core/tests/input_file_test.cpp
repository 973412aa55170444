/*
 * Exercises InputFile's positioned reads, size and identity against a ten-byte file holding the
 * digits 0 to 9. The fixture writes that file into a temporary directory and opens it in SetUp, so
 * every test starts with file_ holding an open handle.
 */
#include "common/input_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "common/os_error.h"
#include "support/pulse_file_builder.h"
#include "support/test_helpers.h"

namespace vek {
namespace {

using testing::as_bytes;
using testing::TempDir;

class InputFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // Initialised after dir_ because members are built in declaration order, so the directory exists
  // before the file is written into it.
  std::string path_ = dir_.write("in.bin", as_bytes("0123456789"));
  // An optional lets the handle be built in SetUp from open's result once ASSERT_OK has passed.
  std::optional<InputFile> file_;

  void SetUp() override {
    auto file = InputFile::open(path_);
    ASSERT_OK(file);
    file_.emplace(std::move(file).value());
  }
};

TEST_F(InputFileTest, ReadsAtTheGivenOffsetUpToTheEnd) {
  std::array<std::byte, 4> bytes{};
  ASSERT_OK(file_->read_exact_at(6, bytes));
  EXPECT_EQ(bytes, (std::array{std::byte{'6'}, std::byte{'7'}, std::byte{'8'}, std::byte{'9'}}));
  ASSERT_OK(file_->read_exact_at(1, std::span(bytes).first(1)));
  EXPECT_EQ(bytes[0], std::byte{'1'});
  const auto vector = file_->read_vector_at(8, 2);
  ASSERT_OK(vector);
  EXPECT_EQ(*vector, as_bytes("89"));
}

TEST_F(InputFileTest, AReadThatMeetsTheEndIsAnError) {
  std::array<std::byte, 4> bytes{};
  // 7 + 4 ends at byte 11 of a 10-byte file, so a read that is only partly possible still fails.
  EXPECT_ERROR(file_->read_exact_at(7, bytes), kUnexpectedEof);
  EXPECT_ERROR(file_->read_exact_at(100, bytes), kUnexpectedEof);
  // At offset 2^63 the expected error is the system's EINVAL text rather than kUnexpectedEof.
  EXPECT_ERROR(file_->read_exact_at(std::uint64_t{1} << 63, bytes), os_error(EINVAL).message());
  // Refused before a buffer of that size is allocated.
  EXPECT_ERROR(file_->read_vector_at(0, std::uint64_t{1} << 62), kUnexpectedEof);
  // (9, 2) needs one byte past the end, while (9, 1) ends exactly on the last byte.
  EXPECT_ERROR(file_->check_readable(9, 2), kUnexpectedEof);
  ASSERT_OK(file_->check_readable(9, 1));
}

TEST_F(InputFileTest, SizeAndIdentityDescribeTheFileWhateverNamesIt) {
  const auto size = file_->size();
  ASSERT_OK(size);
  EXPECT_EQ(*size, 10u);
  const std::string link = dir_.path("link.bin");
  // A hard link names the same file, so its identity must match, while a copy with identical bytes
  // must not.
  ASSERT_EQ(::link(path_.c_str(), link.c_str()), 0);
  auto linked = InputFile::open(link);
  ASSERT_OK(linked);
  auto other = InputFile::open(dir_.write("other.bin", as_bytes("0123456789")));
  ASSERT_OK(other);
  EXPECT_EQ(*file_->identity(), *linked->identity());
  EXPECT_NE(*file_->identity(), *other->identity());
}

TEST_F(InputFileTest, OpeningAMissingFileReportsTheSystemError) {
  EXPECT_ERROR(InputFile::open(dir_.path("missing.bin")), os_error(ENOENT).message());
}

}  // namespace
}  // namespace vek
