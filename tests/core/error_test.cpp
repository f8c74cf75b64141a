/*
 * Pins the quoted, escaped debug form of an Error, and checks that a Result built from a value or
 * from an Error reports which it holds.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace corvella {
namespace {

TEST(Error, DebugFormQuotesAndEscapes) {
  EXPECT_EQ(Error("No config.yaml found in search paths").debug(), "\"No config.yaml found in search paths\"");
  EXPECT_EQ(Error("a \"b\" \\ c\nd").debug(), "\"a \\\"b\\\" \\\\ c\\nd\"");
  EXPECT_EQ(Error(std::string("x\x01", 2)).debug(), "\"x\\u{1}\"");
}

TEST(Error, ResultHoldsValueOrError) {
  Result<int> good = 3;
  Result<int> bad = Error("nope");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "nope");
}

}  // namespace
}  // namespace corvella
