// Random bytes, SHA-256 and Base64url: the pieces of PKCE and of download checks.
#include "core/utils/crypto.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace zelk::crypto {
namespace {

TEST(CryptoTest, KnownDigestsAndEncodings) {
  EXPECT_EQ(hexLower(sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hexLower(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 7636, appendix B: the verifier and challenge of its example.
  EXPECT_EQ(base64UrlNoPadding(sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The length is passed because the third byte is NUL, where a plain C string would end. Worked
  // through: fb ff 00 splits into the sextets 62, 63, 60, 0, giving "-_8A", and the lone 3e gives
  // 15 and 32, "Pg", with its "==" dropped.
  const std::string bytes("\xfb\xff\x00\x3e", 4);
  EXPECT_EQ(base64UrlNoPadding(bytes), "-_8APg");
  EXPECT_EQ(base64UrlNoPadding("a"), "YQ");
  EXPECT_EQ(base64UrlNoPadding(""), "");
}

TEST(CryptoTest, RandomBytesHaveTheRightLengthAndDiffer) {
  const std::string a = secureRandomBytes(24), b = secureRandomBytes(24);
  EXPECT_EQ(a.size(), 24u);
  EXPECT_NE(a, b);
  // 24 is a multiple of three, so 24 / 3 * 4 = 32 characters come out with no padding to drop.
  EXPECT_EQ(base64UrlNoPadding(a).size(), 32u);
  EXPECT_TRUE(secureRandomBytes(0).empty());
}

TEST(CryptoTest, FileDigestMatchesTheDigestOfItsContent) {
  test::TempDir dir;
  const std::string content(200000, 'q');
  test::writeFile(dir.file("f"), content);
  EXPECT_EQ(sha256OfFile(dir.file("f")), sha256(content));
  // A file that cannot be found yields no value, not the digest of empty content.
  EXPECT_EQ(sha256OfFile(dir.file("missing")), std::nullopt);
}

}  // namespace
}  // namespace zelk::crypto
