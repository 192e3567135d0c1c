#pragma once
// Small cryptographic helpers: secure random bytes (getrandom), SHA-256
// (GChecksum), lower-case hex and Base64url without padding. Byte strings are
// std::string holding raw bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::crypto {

// `count` bytes from the kernel's secure source; blocks only before the
// pool is first seeded. Throws std::system_error if the kernel refuses.
std::string secureRandomBytes(size_t count);

// The 32 raw bytes of the SHA-256 digest.
std::string sha256(std::string_view bytes);
// The digest of a file's content, read in pieces; nothing when it cannot be read.
std::optional<std::string> sha256OfFile(const std::string& path);

std::string hexLower(std::string_view bytes);

// RFC 4648 URL-safe alphabet, no "=" padding.
std::string base64UrlNoPadding(std::string_view bytes);

}  // namespace zelk::crypto
