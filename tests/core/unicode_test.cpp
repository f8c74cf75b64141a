/*
 * Pins the UTF-8 helpers to exact byte strings: validation, lossy decoding, trimming, case mapping
 * and code point access. Inputs are written as escapes so that the expected bytes don't depend on
 * the source encoding.
 */
#include "core/unicode.hpp"

#include <gtest/gtest.h>

namespace corvella::unicode {
namespace {

TEST(Unicode, Validation) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x8E\xAC"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // truncated
}

TEST(Unicode, LossyDecodingReplacesBadSequences) {
  // The literal is split because a hex escape takes every hex digit after it, and b is one.
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // The two bytes of one cut sequence give a single U+FFFD, not one each.
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(Unicode, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("  box \n"), "box");
  EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");  // NBSP and ideographic space
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim(""), "");
}

TEST(Unicode, CaseMappingUsesRootLocale) {
  EXPECT_EQ(to_lower("ABC \xC3\x89"), "abc \xC3\xA9");
  EXPECT_EQ(to_lower("\xE2\x84\xAA"), "k");  // KELVIN SIGN
  EXPECT_EQ(to_upper("i"), "I");             // no Turkish dotted I
  EXPECT_EQ(to_upper("stra\xC3\x9F" "e"), "STRASSE");
}

TEST(Unicode, CodePoints) {
  std::string s = "a\xC3\xA9\xF0\x9F\x8E\xAC";
  EXPECT_EQ(code_point_count(s), 3u);
  // Offset 1 is the first byte of the two-byte é, so reading it moves pos to 3.
  std::size_t pos = 1;
  EXPECT_EQ(next_code_point(s, pos), U'\u00E9');
  EXPECT_EQ(pos, 3u);
  std::string out;
  append_utf8(out, U'\U0001F3AC');
  EXPECT_EQ(out, "\xF0\x9F\x8E\xAC");
}

}  // namespace
}  // namespace corvella::unicode
