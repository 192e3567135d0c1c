#include "core/utils/base64.hpp"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(Base64, StrictDecoding) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", ""},       {"YWJj", "abc"}, {"YWI=", "ab"},
      {"YQ==", "a"},  {"YQ", {}},  // length not a multiple of 4
      {"Y===", {}},                // at most two "="
      {"YQ=a", {}},                // "=" only at the end
      {"YW_j", {}},                // URL-safe letters are not standard
      {"YW j", {}},                // nor is white space
      {"YWJj\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(base64::decodeStrict(c.text), c.bytes) << c.text;
}

TEST(Base64, EncodeRoundTrips) {
  for (const std::string bytes : {"", "a", "ab", "abc", "\xFF\x00\x10 binary"}) {
    EXPECT_EQ(base64::decodeStrict(base64::encode(bytes)), bytes);
  }
}

TEST(Base64, FlexibleDecoding) {
  // "subjects?_d" has the bytes that make "+" and "/" in standard Base64.
  const std::string standard = base64::encode("subjects?_d>>");
  std::string urlSafe = standard;
  for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (urlSafe.back() == '=') urlSafe.pop_back();
  ASSERT_NE(urlSafe, standard);
  EXPECT_EQ(decodeBase64Flexible(urlSafe), "subjects?_d>>");
  EXPECT_EQ(
      decodeBase64Flexible(" \t" + standard.substr(0, 4) + "\r\n " + standard.substr(4) + "\n"),
      "subjects?_d>>");
  EXPECT_EQ(decodeBase64Flexible("\xEF\xBB\xBF"
                                 "YWJj"),
            "abc");
  EXPECT_FALSE(decodeBase64Flexible(" \n\t "));
  EXPECT_FALSE(decodeBase64Flexible(base64::encode("\xC3\x28")));  // not UTF-8
  EXPECT_FALSE(decodeBase64Flexible("not base64!"));
}

}  // namespace
}  // namespace zelk
