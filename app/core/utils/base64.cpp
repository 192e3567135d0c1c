/*
 * Converts between bytes and Base64 text. Decoding looks each character up in a table built once
 * on first use, gathers six bits at a time and gives out a byte whenever eight are ready. The
 * strict decoder wants exact padding; the flexible one first removes white space and completes the
 * padding, then accepts the result only if it is valid UTF-8.
 */
#include "core/utils/base64.hpp"

#include "core/utils/text.hpp"
#include "core/utils/utf8.hpp"

namespace zelk {
namespace base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Character values; -1 for characters outside the alphabet. The URL-safe
// table also takes "-" and "_" for 62 and 63.
struct Tables {
  int8_t standard[256];
  int8_t urlSafe[256];
  Tables() {
    for (int i = 0; i < 256; ++i) standard[i] = urlSafe[i] = -1;
    for (int i = 0; i < 64; ++i) {
      standard[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
      urlSafe[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    }
    urlSafe[static_cast<unsigned char>('-')] = 62;
    urlSafe[static_cast<unsigned char>('_')] = 63;
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

// Empty text decodes to an empty string, not to a failure. "TWE=" has three data characters, 18
// bits, which give the two bytes "Ma"; the two bits left over are dropped unchecked.
std::optional<std::string> decodeStrict(std::string_view text, bool acceptUrlSafe) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const size_t dataLength = text.size() - padding;
  // A single data character in the last quantum carries no whole byte.
  if (dataLength % 4 == 1) return std::nullopt;
  const int8_t* values = acceptUrlSafe ? tables().urlSafe : tables().standard;
  std::string out(dataLength * 3 / 4, '\0');
  size_t o = 0;
  uint32_t buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < dataLength; ++i) {
    const int v = values[static_cast<unsigned char>(text[i])];
    if (v < 0) return std::nullopt;  // also a third "=" or one in the middle
    // Old bits shift out at the top of the unsigned buffer, which does no harm: only the lowest
    // bits are still needed.
    buffer = (buffer << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  out.resize(o);
  return out;
}

// A length of 4n+1 gets three "=", which decodeStrict then refuses.
void pad(std::string& text) {
  if (text.size() % 4 != 0) text.append(4 - text.size() % 4, '=');
}

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One or two bytes remain: one gives two characters and "==", two give three characters and "=".
  if (i < bytes.size()) {
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace base64

std::optional<std::string> decodeBase64Flexible(std::string_view text) {
  std::string compact = text::removeWhiteSpace(text::trim(text));
  if (compact.empty()) return std::nullopt;
  base64::pad(compact);
  // The URL-safe table also holds the standard characters, so both alphabets work, even mixed in
  // one text.
  auto bytes = base64::decodeStrict(compact, true);
  if (!bytes || !utf8::isValid(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace zelk
