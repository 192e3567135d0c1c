#include "core/features/account/pkce.hpp"

#include <gtest/gtest.h>

#include "core/utils/base64.hpp"

namespace zelk {
namespace {

TEST(PkceTest, ChallengeIsTheUnpaddedUrlSafeDigest) {
  // SHA-256("abc") is the FIPS 180-2 example ba7816bf...f20015ad; its
  // base64url form needs both URL-safe characters and drops one "=".
  EXPECT_EQ(Pkce::challengeOf("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
}

TEST(PkceTest, GeneratedPairsAreFreshAndMatch) {
  const Pkce first = Pkce::generate();
  const Pkce second = Pkce::generate();
  for (const Pkce& pkce : {first, second}) {
    ASSERT_EQ(pkce.verifier.size(), 32u);
    const auto bytes = base64::decodeStrict(pkce.verifier, /*acceptUrlSafe=*/true);
    ASSERT_TRUE(bytes.has_value()) << pkce.verifier;
    EXPECT_EQ(bytes->size(), 24u);
    EXPECT_EQ(pkce.challenge.size(), 43u);
    EXPECT_EQ(pkce.challenge.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(pkce.challenge, Pkce::challengeOf(pkce.verifier));
  }
  EXPECT_NE(first.verifier, second.verifier);
}

}  // namespace
}  // namespace zelk
