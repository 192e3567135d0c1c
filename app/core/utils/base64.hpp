#pragma once
// Base64 as outside servers write it. GLib's decoder skips characters it does
// not know, so the checks that make a decoder strict live here.
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

namespace base64 {

// Standard Base64 only: the alphabet A-Z a-z 0-9 + /, a length that is a
// multiple of 4, and "=" only as the last one or two characters. The decoded
// bytes, or nothing. With `acceptUrlSafe`, "-" and "_" stand for "+" and
// "/", so URL-safe text decodes without a translated copy.
std::optional<std::string> decodeStrict(std::string_view text, bool acceptUrlSafe = false);

// "=" appended up to the next multiple of 4 characters.
void pad(std::string& text);

// Standard Base64 with padding.
std::string encode(std::string_view bytes);

}  // namespace base64

// The tolerant decoder of headers and links: trims, accepts the URL-safe
// alphabet, missing padding and white space anywhere (lines broken by a
// mailer or a panel), then decodes strictly and requires UTF-8. Never throws.
std::optional<std::string> decodeBase64Flexible(std::string_view text);

}  // namespace zelk
