#include "common/block_copier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "common/os_error.h"
#include "support/pulse_file_builder.h"
#include "support/test_helpers.h"

namespace vek {
namespace {

using testing::describe_difference;
using testing::read_whole_file;
using testing::TempDir;

constexpr std::uint64_t kSourceBytes = 3 * OutputFile::kOutputBufferBytes + 123;
constexpr std::uint64_t kLarge = BlockCopier::kKernelRunBytes;

// What a scripted kernel copy does; a function pointer cannot carry state.
struct Script {
  int calls = 0;
  int refuse_with = 0;            // errno of every call, when set
  std::size_t most_per_call = 0;  // a short copy, when set
  std::uint64_t fail_after = 0;   // EIO once this much is copied, when set
  bool then_nothing = false;      // copies 0 bytes after the first call
  std::uint64_t copied = 0;
};
Script script;

ssize_t scripted_copy(int in_fd, off_t* in_offset, int out_fd, std::size_t length) {
  ++script.calls;
  if (script.refuse_with != 0) {
    errno = script.refuse_with;
    return -1;
  }
  if (script.then_nothing && script.calls > 1) return 0;
  if (script.fail_after != 0 && script.copied >= script.fail_after) {
    errno = EIO;
    return -1;
  }
  if (script.most_per_call != 0) length = std::min(length, script.most_per_call);
  if (script.fail_after != 0) length = std::min(length, script.fail_after - script.copied);
  const ssize_t copied = kernel_copy_file_range(in_fd, in_offset, out_fd, length);
  if (copied > 0) script.copied += static_cast<std::uint64_t>(copied);
  return copied;
}

using Range = std::pair<std::uint64_t, std::uint64_t>;  // offset, length

class BlockCopierTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::vector<std::byte> source_bytes_;
  std::optional<InputFile> source_;
  std::optional<OutputFile> out_;
  std::string out_path_ = dir_.path("out.bin");

  void SetUp() override {
    script = Script{};
    source_bytes_.resize(kSourceBytes);
    for (std::size_t i = 0; i < source_bytes_.size(); ++i) {
      source_bytes_[i] = static_cast<std::byte>(i * 7 % 251);
    }
    auto source = InputFile::open(dir_.write("source.bin", source_bytes_));
    ASSERT_OK(source);
    source_.emplace(std::move(source).value());
    auto out = OutputFile::create(out_path_);
    ASSERT_OK(out);
    out_.emplace(std::move(out).value());
    // Bytes still in the output's buffer: a copy inside the kernel must land after them.
    ASSERT_OK(out_->write(std::as_bytes(std::span("head", 4))));
  }

  std::vector<std::byte> expected(const std::vector<Range>& ranges) const {
    std::vector<std::byte> bytes(4);
    std::ranges::copy(std::as_bytes(std::span("head", 4)), bytes.begin());
    for (const auto& [offset, length] : ranges) {
      bytes.insert(bytes.end(), source_bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                   source_bytes_.begin() + static_cast<std::ptrdiff_t>(offset + length));
    }
    return bytes;
  }

  // Copies `ranges` with `kernel_copy` and closes the output.
  void copy_all(const std::vector<Range>& ranges, KernelCopy kernel_copy = scripted_copy) {
    BlockCopier copier(*source_, *out_, kernel_copy);
    for (const auto& [offset, length] : ranges) ASSERT_OK(copier.copy(offset, length));
    ASSERT_OK(copier.flush());
    ASSERT_OK(out_->close());
  }

  void expect_output(const std::vector<Range>& ranges) {
    out_.reset();
    EXPECT_EQ(describe_difference(read_whole_file(out_path_), expected(ranges)), "");
  }
};

// Contiguous ranges join into one kernel copy; ranges larger than the output
// buffer, ranges back to back and scattered small ones all arrive in order.
const std::vector<Range> kMixed = {{0, kLarge / 2},
                                   {kLarge / 2, kLarge},
                                   {2 * kLarge, 2 * OutputFile::kOutputBufferBytes + 5},
                                   {100, 9},
                                   {7, 90},
                                   {kSourceBytes - 1, 1}};

TEST_F(BlockCopierTest, RunsGoThroughTheKernelAndSmallRangesThroughTheBuffer) {
  copy_all(kMixed);
  EXPECT_EQ(script.calls, 2);  // the first run and the one large range
  expect_output(kMixed);
}

TEST_F(BlockCopierTest, TheSystemCopyMatchesTheSource) {
  copy_all(kMixed, kernel_copy_file_range);
  expect_output(kMixed);
}

class Refusal : public BlockCopierTest, public ::testing::WithParamInterface<int> {};

// A refusal switches the copier to reading and writing for good, and a range
// larger than the buffer goes through it in pieces.
TEST_P(Refusal, FallsBackToReadingAndWriting) {
  script.refuse_with = GetParam();
  copy_all(kMixed);
  EXPECT_EQ(script.calls, 1);
  expect_output(kMixed);
}

INSTANTIATE_TEST_SUITE_P(Errors, Refusal, ::testing::Values(EXDEV, EOPNOTSUPP, ENOSYS, EINVAL));

TEST_F(BlockCopierTest, ShortCopiesContinueWhereTheyStopped) {
  script.most_per_call = 100'003;
  const std::vector<Range> ranges = {{11, 1'000'000}, {2'000'000, kLarge}};
  copy_all(ranges);
  EXPECT_EQ(script.calls, 10 + 2);
  expect_output(ranges);
}

TEST_F(BlockCopierTest, AKernelCopyOfNothingLeavesTheRestToReading) {
  script.most_per_call = 1000;
  script.then_nothing = true;
  const std::vector<Range> ranges = {{5, 2 * kLarge}};
  copy_all(ranges);
  expect_output(ranges);
}

// After a failure the output holds exactly the ranges before the failed one,
// however much of it (or of ranges after it) had been copied.
TEST_F(BlockCopierTest, AFailedKernelCopyDropsTheFailedRangeWhole) {
  script.fail_after = kLarge + 1000;
  BlockCopier copier(*source_, *out_, scripted_copy);
  ASSERT_OK(copier.copy(0, kLarge));
  ASSERT_OK(copier.copy(kLarge, kLarge));
  EXPECT_ERROR(copier.flush(), os_error(EIO).message());
  expect_output({{0, kLarge}});
}

TEST_F(BlockCopierTest, ARangeBeyondTheFileFailsAfterCopyingTheOnesBefore) {
  BlockCopier copier(*source_, *out_, scripted_copy);
  ASSERT_OK(copier.copy(0, 10));
  ASSERT_OK(copier.copy(10, kLarge));
  EXPECT_ERROR(copier.copy(kSourceBytes - 10, 11), kUnexpectedEof);
  EXPECT_ERROR(copier.copy(std::uint64_t{1} << 63, 1), os_error(EINVAL).message());
  ASSERT_OK(copier.flush());
  expect_output({{0, 10 + kLarge}});
}

}  // namespace
}  // namespace vek
