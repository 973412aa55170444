#pragma once

#include <gtest/gtest.h>

#include <string>

// Checks that a Result/Status failed with exactly `text`.
#define EXPECT_ERROR(expr, text)                                                     \
  do {                                                                               \
    const auto& vek_expect_result_ = (expr);                                         \
    ASSERT_FALSE(vek_expect_result_.has_value()) << "expected an error: " << (text); \
    EXPECT_EQ(vek_expect_result_.error().message(), std::string(text));              \
  } while (false)

// Checks that a Result/Status succeeded, showing the error otherwise.
#define ASSERT_OK(expr)                                                                  \
  do {                                                                                   \
    const auto& vek_assert_result_ = (expr);                                             \
    ASSERT_TRUE(vek_assert_result_.has_value()) << vek_assert_result_.error().message(); \
  } while (false)
