/*
 * Takes share links and header text apart at byte level and decodes the pieces. A link is first
 * cut into user info, host, port and raw query; the query is then split into parameters, and
 * percent escapes are decoded only after the split, so an escaped separator stays part of its
 * value. White-space handling works on whole UTF-8 code points, and the trimming and splitting
 * functions return views into the caller's text, which must outlive them. Unreadable input ends in
 * LinkFormatError, except in the strict decoder, which returns nothing.
 */
#include "core/services/xray/link_text.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "core/utils/utf8.hpp"

namespace zelk::linktext {
namespace {

// The code point that starts at `i` (assumes UTF-8 was made valid upstream;
// a stray byte is returned as itself with length 1).
char32_t codePointAt(std::string_view s, size_t i, size_t& length) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    length = 1;
    return c;
  }
  // The lead byte gives the sequence length. A continuation byte in lead position, or a sequence
  // cut off by the end of the text, counts as one byte, so callers always advance.
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (i + n > s.size() || n == 1) {
    length = 1;
    return c;
  }
  // The mask keeps the payload bits of the lead byte, and each further byte adds six. For E2 80
  // 83, n is 3 and the mask 0x0F: 2, then 0x80, then 0x2003, an em space.
  char32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  length = n;
  return cp;
}

bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Start of the UTF-8 sequence that ends just before `end`.
size_t previousStart(std::string_view s, size_t end) {
  // `end` must be above 0. The walk back over continuation bytes stops after four bytes, the
  // longest UTF-8 sequence, so malformed text cannot make it run on.
  size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one "%XX" at `i`, which must be inside the text; "%2F" gives 2 * 16 + 15 = 47, a slash.
// `out` is written only on success.
bool escapeAt(std::string_view s, size_t i, char& out) {
  if (s[i] != '%' || i + 2 >= s.size()) return false;
  const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
  if (hi < 0 || lo < 0) return false;
  out = static_cast<char>(hi * 16 + lo);
  return true;
}

}  // namespace

LinkUri parseLinkUri(std::string_view link) {
  const size_t schemeEnd = link.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) throw LinkFormatError("Invalid URI");
  const std::string_view rest = link.substr(schemeEnd + 3);
  const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authorityEnd);
  LinkUri uri;
  // The last "@" is the divider, so user info may contain a bare one: "a@b@host" gives user info
  // "a@b" and host "host".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    uri.userInfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  std::string_view portText;
  bool hasPort = false;
  if (authority.starts_with("[")) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) throw LinkFormatError("Missing end `]` to match `[` in host");
    uri.host = asciiLower(authority.substr(1, close - 1));
    // The buffer only receives the parsed address; the host is kept as text, and inet_pton serves
    // as the validity check.
    unsigned char buffer[16];
    if (inet_pton(AF_INET6, uri.host.c_str(), buffer) != 1) throw LinkFormatError("Invalid IPv6 host");
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') throw LinkFormatError("Invalid end of authority");
    hasPort = !after.empty();
    if (hasPort) portText = after.substr(1);
  } else {
    // Without a colon, `colon` is npos and the whole authority becomes the host.
    const size_t colon = authority.rfind(':');
    hasPort = colon != std::string_view::npos;
    if (hasPort) portText = authority.substr(colon + 1);
    uri.host = asciiLower(authority.substr(0, colon));
    if (uri.host.find_first_of("[]") != std::string::npos) throw LinkFormatError("Invalid character in host");
  }
  // "host:" with nothing after the colon is accepted and leaves the port unset.
  if (hasPort && !portText.empty()) {
    int64_t port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars accepts a leading minus and stops quietly at the first non-digit, so both are
    // checked: "-1" and "443x" are rejected, as is a number too large for int64_t.
    if (error != std::errc() || end != portText.data() + portText.size() || portText.front() == '-') {
      throw LinkFormatError("Invalid port");
    }
    uri.port = port;
  }
  const std::string_view tail = rest.substr(authorityEnd);
  const size_t queryStart = tail.find('?');
  const size_t fragmentStart = tail.find('#');
  // A "?" after the "#" belongs to the fragment. With no "#", fragmentStart is npos, the largest
  // value, so the comparison still holds. In "/p?a=1#b" the positions are 2 and 6, giving a length
  // of 3: "a=1".
  if (queryStart != std::string_view::npos && queryStart < fragmentStart) {
    uri.query = tail.substr(queryStart + 1, fragmentStart == std::string_view::npos
                                                ? std::string_view::npos
                                                : fragmentStart - queryStart - 1);
  }
  return uri;
}

std::string_view trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end) {
    size_t n = 0;
    if (!isSpace(codePointAt(text, begin, n))) break;
    begin += n;
  }
  while (end > begin) {
    const size_t start = previousStart(text, end);
    size_t n = 0;
    // Stops as well when the sequence found does not end exactly at `end`, which means the tail is
    // malformed and must not be cut.
    if (start < begin || !isSpace(codePointAt(text, start, n)) || start + n != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> splitWords(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> words;
  size_t wordStart = 0;
  for (size_t i = 0; i < text.size();) {
    size_t n = 1;
    const bool ascii = static_cast<unsigned char>(text[i]) < 0x80;
    // When a listed separator matches, the code point is not decoded and `n` stays 1, the right
    // length for ASCII. Otherwise `n` becomes the full character length, so the scan never lands
    // inside a character.
    const bool separator = (ascii && separators.find(text[i]) != std::string_view::npos) ||
                           isSpace(codePointAt(text, i, n));
    if (separator) {
      // Adjacent separators produce no empty word: "a, b" split at "," gives "a" and "b".
      if (i > wordStart) words.push_back(text.substr(wordStart, i - wordStart));
      wordStart = i + n;
    }
    i += n;
  }
  if (wordStart < text.size()) words.push_back(text.substr(wordStart));
  return words;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string decodeLenient(std::string_view text, bool plusToSpace) {
  std::string out;
  out.reserve(text.size());
  bool escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char byte = 0;
    if (text[i] == '%' && escapeAt(text, i, byte)) {
      // The decoded byte is not looked at again, so "%2B" gives a real plus even when a bare "+"
      // becomes a space.
      out += byte;
      escaped = true;
      i += 2;
    } else if (plusToSpace && text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  // Checked on the finished text because one character may span several escapes, as in "%D0%B0".
  // Text without escapes is returned unchecked.
  if (escaped && !utf8::isValid(out)) throw LinkFormatError("Invalid UTF-8 in a percent escape");
  return out;
}

std::optional<std::string> decodeStrict(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    char byte = 0;
    if (!escapeAt(text, i, byte)) return std::nullopt;
    out += byte;
    i += 2;
  }
  // Unlike the lenient decoder, this also checks raw bytes that were never escaped.
  if (!utf8::isValid(out)) return std::nullopt;
  return out;
}

LinkParams readQuery(std::string_view query) {
  LinkParams params;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    // After the last piece `start` becomes size + 1, which ends the loop.
    start = end + 1;
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    // Only the first "=" divides, so "a=b=c" gives "a" the value "b=c".
    std::string key = decodeLenient(piece.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? "" : decodeLenient(piece.substr(eq + 1), true);
    params.insert_or_assign(std::move(key), std::move(value));
  }
  return params;
}

std::optional<std::string> param(const LinkParams& params, std::string_view key) {
  const auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

std::string firstPresent(const LinkParams& params, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const auto it = params.find(key);
    if (it != params.end()) return it->second;
  }
  return "";
}

std::string jsonText(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  // With the replace handler, invalid UTF-8 inside a list or object becomes a replacement
  // character; the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string clip(std::string_view value, size_t max) {
  if (value.size() <= max) return std::string(value);
  // `max` counts bytes, so the cut moves back to the start of a character. With max 3 and two-byte
  // letters, byte 3 is a continuation byte and the cut falls to 2, leaving one letter before the
  // ellipsis.
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return std::string(value.substr(0, cut)) + "…";
}

}  // namespace zelk::linktext
