#pragma once
// The proof pair of a browser sign-in: the sign-in page gets the challenge,
// and only this device, which keeps the verifier, can collect the token.
#include <string>
#include <string_view>

namespace zelk {

struct Pkce {
  std::string verifier;   // base64url of 24 secure random bytes, no "=": 32 characters
  std::string challenge;  // challengeOf(verifier): 43 characters

  static Pkce generate();
  // Base64url (no "=") of the SHA-256 of the verifier's bytes.
  static std::string challengeOf(std::string_view verifier);
};

}  // namespace zelk
