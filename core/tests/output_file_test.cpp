/*
 * Checks that OutputFile holds small writes in a buffer of kOutputBufferBytes and sends them to
 * disk only on flush, on close, on destruction, or when the next piece would not fit. Each fixture
 * test starts from an OutputFile created over an existing, longer file, so create must truncate
 * that file. The on_disk helper reads the length the system reports, which differs from the
 * logical size() while bytes are buffered. The tests also cover streaming from an InputFile with
 * append_from, truncating both buffered and written-out data, and passing a system error through
 * from create.
 */
#include "common/output_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "common/os_error.h"
#include "support/pulse_file_builder.h"
#include "support/test_helpers.h"

namespace vek {
namespace {

using testing::as_bytes;
using testing::read_whole_file;
using testing::TempDir;

constexpr std::size_t kBuffer = OutputFile::kOutputBufferBytes;

class OutputFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // Default member initialisers run in declaration order, so dir_ exists before path_ writes the
  // older contents into it, and SetUp then creates the output over that file.
  std::string path_ = dir_.write("out.bin", as_bytes("an older and longer file"));
  // Held in an optional because it is filled in from the result of create in SetUp, and so a test
  // can destroy it early with reset.
  std::optional<OutputFile> out_;

  void SetUp() override {
    auto out = OutputFile::create(path_);
    ASSERT_OK(out);
    out_.emplace(std::move(out).value());
  }

  // Reports the file's stored length, which lags size() while bytes wait in the buffer; a failed
  // query fails the test and is read as 0.
  std::uint64_t on_disk() const {
    const auto length = out_->length_on_disk();
    EXPECT_TRUE(length.has_value());
    return length.value_or(0);
  }
};

TEST_F(OutputFileTest, SmallWritesWaitInTheBufferUntilFlushed) {
  EXPECT_EQ(on_disk(), 0u);  // created empty
  ASSERT_OK(out_->write(as_bytes("abc")));
  ASSERT_OK(out_->write_zeros(2));
  EXPECT_EQ(out_->size(), 5u);
  // Five bytes are counted by size(), but none have reached the file yet.
  EXPECT_EQ(on_disk(), 0u);
  ASSERT_OK(out_->flush());
  EXPECT_EQ(on_disk(), 5u);
  ASSERT_OK(out_->close());
  EXPECT_EQ(read_whole_file(path_), as_bytes(std::string_view("abc\0\0", 5)));
}

TEST_F(OutputFileTest, APieceThatDoesNotFitWritesTheBufferOutFirst) {
  ASSERT_OK(out_->write(as_bytes("abc")));
  const std::vector<std::byte> large(kBuffer, std::byte{7});
  ASSERT_OK(out_->write(large));
  // Both went out, in order, without waiting for a flush.
  EXPECT_EQ(on_disk(), 3 + kBuffer);
  // With the buffer now empty, kBuffer - 1 bytes fit and stay buffered.
  ASSERT_OK(out_->write(std::span(large).first(kBuffer - 1)));
  EXPECT_EQ(on_disk(), 3 + kBuffer);
  // This byte fills the buffer exactly, and that alone does not write it out.
  ASSERT_OK(out_->write(as_bytes("z")));
  EXPECT_EQ(on_disk(), 3 + kBuffer);
  // Only a byte that does not fit pushes the full buffer to disk, taking the length from 3 +
  // kBuffer to 3 + 2 * kBuffer.
  ASSERT_OK(out_->write(as_bytes("y")));
  EXPECT_EQ(on_disk(), 3 + 2 * kBuffer);
}

TEST_F(OutputFileTest, DroppingItWithoutCloseWritesOutWhatIsBuffered) {
  ASSERT_OK(out_->write(as_bytes("partial")));
  out_.reset();
  EXPECT_EQ(read_whole_file(path_), as_bytes("partial"));
}

TEST_F(OutputFileTest, AppendsFromAFileAndTruncatesBackToAnyLength) {
  std::vector<std::byte> source(2 * kBuffer + 10);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::byte>(i % 253);
  auto in = InputFile::open(dir_.write("in.bin", source));
  ASSERT_OK(in);
  ASSERT_OK(out_->write(as_bytes("abc")));
  // Copies 2 * kBuffer + 5 bytes starting at offset 5, bringing the size to 2 * kBuffer + 8 with
  // data already written to disk.
  ASSERT_OK(out_->append_from(*in, 5, source.size() - 5));
  // A read that fails appends nothing of the buffer's worth it was filling.
  EXPECT_ERROR(out_->append_from(*in, source.size() - 2, 3), kUnexpectedEof);
  // Asking for 3 bytes at size - 2 leaves only 2 to read, and the size stays as it was before that
  // call.
  EXPECT_EQ(out_->size(), 3 + source.size() - 5);

  ASSERT_OK(out_->truncate(out_->size() - 1));  // still buffered
  // Cutting to kBuffer + 3 keeps "abc" plus the first kBuffer copied bytes, so the "!" written
  // next lands right after them.
  ASSERT_OK(out_->truncate(kBuffer + 3));       // already written out
  ASSERT_OK(out_->write(as_bytes("!")));
  ASSERT_OK(out_->close());
  std::vector<std::byte> expected = as_bytes("abc");
  expected.insert(expected.end(), source.begin() + 5, source.begin() + 5 + kBuffer);
  expected.push_back(std::byte{'!'});
  EXPECT_EQ(read_whole_file(path_), expected);
}

TEST(OutputFile, CreatingInAMissingDirectoryReportsTheSystemError) {
  TempDir dir;
  // The expected text comes from os_error, so the test follows the platform's own wording for
  // ENOENT.
  EXPECT_ERROR(OutputFile::create(dir.path("missing/out.bin")), os_error(ENOENT).message());
}

}  // namespace
}  // namespace vek
