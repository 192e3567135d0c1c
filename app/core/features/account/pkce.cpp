/*
 * Draws a random verifier and hashes it into the challenge, which can be handed out because the
 * verifier cannot be computed back from it.
 */
#include "core/features/account/pkce.hpp"

#include "core/utils/crypto.hpp"

namespace zelk {

namespace {
constexpr size_t kVerifierBytes = 24;
}

Pkce Pkce::generate() {
  Pkce pkce;
  pkce.verifier = crypto::base64UrlNoPadding(crypto::secureRandomBytes(kVerifierBytes));
  pkce.challenge = challengeOf(pkce.verifier);
  return pkce;
}

std::string Pkce::challengeOf(std::string_view verifier) {
  return crypto::base64UrlNoPadding(crypto::sha256(verifier));
}

}  // namespace zelk
