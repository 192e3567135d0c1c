/*
 * Pins the text helpers at their edges: Unicode white space, the 64-bit integer limits, ordering
 * by UTF-16 units, and lowering of ASCII and other letters.
 */
#include "core/utils/text.hpp"

#include <gtest/gtest.h>

namespace zelk::text {
namespace {

TEST(Text, WhiteSpaceIsUnicodeAndTheByteOrderMark) {
  EXPECT_EQ(trim("\xEF\xBB\xBF\xC2\xA0 a b\xE3\x80\x80\r\n"), "a b");
  EXPECT_EQ(trim("\xE2\x80\x8B"), "\xE2\x80\x8B");  // zero width space is not white space
  EXPECT_EQ(removeWhiteSpace(" a\tb\xE2\x80\xA8"
                             "c "),
            "abc");
  EXPECT_EQ(collapseWhiteSpace("  a \t\n b\xC2\xA0\xC2\xA0"
                               "c  "),
            "a b c");
  // The byte FF never occurs in UTF-8. It is kept, and the spaces inside it are no longer at the
  // edge.
  EXPECT_EQ(trim("\xFF a \xFF"), "\xFF a \xFF");
}

TEST(Text, Integers) {
  EXPECT_EQ(parseInt("443"), 443);
  EXPECT_EQ(parseInt("+7"), 7);
  EXPECT_EQ(parseInt("-0"), 0);
  EXPECT_EQ(parseInt("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parseInt("-9223372036854775808"), INT64_MIN);
  // One past INT64_MAX is refused, not wrapped, and the last text is a non-ASCII digit.
  for (const char* bad : {"", "+", "9223372036854775808", "443.0", " 1", "1 ", "0x10", "١"}) {
    EXPECT_FALSE(parseInt(bad)) << bad;
  }
}

TEST(Text, Utf16Order) {
  // U+FF21 comes after U+1F600 in code points but before it in UTF-16.
  EXPECT_TRUE(lessByUtf16("\xF0\x9F\x98\x80", "\xEF\xBC\xA1"));
  // U+1F600 is the pair D83D DE00 in UTF-16, and D83D is below FF21.
  EXPECT_FALSE(lessByUtf16("\xEF\xBC\xA1", "\xF0\x9F\x98\x80"));
  EXPECT_TRUE(lessByUtf16("\xED\x9F\xBF", "\xF0\x9F\x98\x80"));
  EXPECT_TRUE(lessByUtf16("a", "ab"));
  // Equal texts give false, as a strict order for sorting requires.
  EXPECT_FALSE(lessByUtf16("ab", "ab"));
  EXPECT_TRUE(lessByUtf16("B", "a"));
}

TEST(Text, Lowering) {
  EXPECT_EQ(lower("InClUdE Ж"), "include ж");
  EXPECT_EQ(asciiLower("HOST.Ж"), "host.Ж");
  EXPECT_TRUE(startsWithIgnoringAsciiCase("BASE64:x", "base64:"));
}

}  // namespace
}  // namespace zelk::text
