/*
 * Checks that a Result carries either a value or an error with its sentence and kind, using a
 * helper that refuses odd numbers.
 */
#include "core/result.h"

#include <gtest/gtest.h>

namespace torvel {
namespace {

Result<int> half(int value) {
  if (value % 2 != 0) return fail("The value must be even.", ErrorKind::InvalidInput);
  return value / 2;
}

TEST(Result, CarriesTheSentenceAndKind) {
  EXPECT_EQ(half(4).value(), 2);
  auto odd = half(3);
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().message, "The value must be even.");
  EXPECT_EQ(odd.error().kind, ErrorKind::InvalidInput);
}

}  // namespace
}  // namespace torvel
