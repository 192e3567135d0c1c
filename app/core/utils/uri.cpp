/*
 * Splits a URI into raw parts and decodes percent escapes as a separate step. parse takes off the
 * scheme, then the fragment, the query and the authority, and what remains is the path. Decoding
 * waits until after the split because an escaped "%26" or "%2F" would otherwise turn into a
 * separator. Malformed input comes back as an empty optional, while decodeComponentStrict throws
 * instead.
 */
#include "core/utils/uri.hpp"

#include <arpa/inet.h>

#include <unordered_map>

#include "core/utils/text.hpp"
#include "core/utils/utf8.hpp"

namespace zelk::uri {
namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The scheme when the text starts with one followed by ":"; 0 when there is
// no ":" before the first "/", "?" or "#" (a reference without scheme);
// npos when a ":" comes first but what precedes it is no scheme.
size_t schemeEnd(std::string_view text) {
  // The first delimiter decides: "a/b:c" meets "/" first and has no scheme, while "1a:b" meets ":"
  // first and is malformed. A real scheme is at least one character long, which leaves 0 free to
  // mean none.
  const size_t colon = text.find_first_of(":/?#");
  if (colon == std::string_view::npos || text[colon] != ':') return 0;
  if (colon == 0 || !isAlpha(text[0])) return std::string_view::npos;
  for (size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
      return std::string_view::npos;
  }
  return colon;
}

std::optional<int64_t> parsePort(std::string_view digits) {
  // parseInt accepts a leading sign, so "+80" has to be refused here.
  for (const char c : digits) {
    if (!isDigit(c)) return std::nullopt;
  }
  return text::parseInt(digits);
}

bool isIpv6(std::string_view literal) {
  // 45 characters is the longest text form of an IPv6 address. inet_pton needs a terminated
  // string, which a view does not promise, hence the copy.
  if (literal.empty() || literal.size() > 45) return false;
  const std::string copy(literal);
  unsigned char buf[16];
  return inet_pton(AF_INET6, copy.c_str(), buf) == 1;
}

// Reads "host[:port]" into the URI; false when it is malformed.
bool parseHostPort(std::string_view hostPort, Uri& uri) {
  std::string_view portText;
  bool hasPortColon = false;
  if (!hostPort.empty() && hostPort[0] == '[') {
    const size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view literal = hostPort.substr(1, close - 1);
    if (!isIpv6(literal)) return false;
    uri.host = std::string(literal);
    const std::string_view rest = hostPort.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      hasPortColon = true;
      portText = rest.substr(1);
    }
  } else {
    // Splitting at the last ":" leaves "a:b" as the name in "a:b:80", which the check below
    // refuses; an IPv6 address without brackets fails the same way.
    const size_t colon = hostPort.rfind(':');
    std::string_view name = hostPort;
    if (colon != std::string_view::npos) {
      name = hostPort.substr(0, colon);
      hasPortColon = true;
      portText = hostPort.substr(colon + 1);
    }
    if (name.find_first_of(":[]") != std::string_view::npos) return false;
    uri.host = text::asciiLower(name);
  }
  // "host:" is accepted and leaves the port unset.
  if (hasPortColon && !portText.empty()) {
    uri.port = parsePort(portText);
    if (!uri.port) return false;
  }
  return true;
}

// Decodes escapes; `strict` throws on a malformed one, otherwise it stays
// literal text.
std::string decodeEscapes(std::string_view raw, bool plusAsSpace, bool strict) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+' && plusAsSpace) {
      out += ' ';
      continue;
    }
    if (c != '%') {
      out += c;
      continue;
    }
    // Both digits must lie inside the text, and `lo` is read only after a good `hi`. In lenient
    // mode just the "%" is copied and reading goes on at the next character, so "%%41" becomes
    // "%A".
    const int hi = i + 2 < raw.size() ? hexValue(raw[i + 1]) : -1;
    const int lo = hi >= 0 ? hexValue(raw[i + 2]) : -1;
    if (lo < 0) {
      if (strict) throw UriFormatError("Illegal percent encoding in URI");
      out += c;
      continue;
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<Uri> parse(std::string_view text) {
  Uri uri;
  const size_t scheme = schemeEnd(text);
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view rest = text;
  if (scheme > 0) {
    uri.scheme = std::string(text.substr(0, scheme));
    rest.remove_prefix(scheme + 1);
  }
  // The fragment goes first because a "?" after "#" belongs to it: "p#a?b" has the fragment "a?b"
  // and no query.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    uri.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const size_t question = rest.find('?'); question != std::string_view::npos) {
    uri.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    uri.hasAuthority = true;
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last "@" divides, so "a@b@host" has the user info "a@b" and the host "host".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      uri.userInfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    if (!parseHostPort(authority, uri)) return std::nullopt;
  }
  uri.path = std::string(rest);
  return uri;
}

std::optional<std::string> decodeComponent(std::string_view raw, bool plusAsSpace) {
  if (raw.find('%') == std::string_view::npos && !(plusAsSpace && raw.find('+') != raw.npos)) {
    if (!utf8::isValid(raw)) return std::nullopt;
    return std::string(raw);
  }
  std::string out = decodeEscapes(raw, plusAsSpace, false);
  // The bytes are checked after decoding, since "%FF" is plain ASCII until then.
  if (!utf8::isValid(out)) return std::nullopt;
  return out;
}

std::string decodeComponentStrict(std::string_view raw) {
  std::string out = decodeEscapes(raw, false, true);
  if (!utf8::isValid(out)) throw UriFormatError("Invalid UTF-8 in percent encoding");
  return out;
}

std::optional<QueryParameters> queryParameters(std::string_view rawQuery, bool plusAsSpace) {
  QueryParameters result;
  std::unordered_map<std::string, size_t> indexOfKey;
  size_t start = 0;
  // `<=` lets an empty query or a trailing "&" yield one last empty piece, which is skipped;
  // `start` then becomes size + 1 and ends the loop.
  while (start <= rawQuery.size()) {
    size_t end = rawQuery.find('&', start);
    if (end == std::string_view::npos) end = rawQuery.size();
    const std::string_view piece = rawQuery.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    auto key = decodeComponent(piece.substr(0, eq), plusAsSpace);
    auto value = decodeComponent(
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1), plusAsSpace);
    if (!key || !value) return std::nullopt;
    // The map holds indexes because `result` may move its elements as it grows, and its own copy
    // of the key because `*key` is moved away next. "a=1&b=2&a=3" gives a: 1, 3 and b: 2.
    const auto [slot, isNew] = indexOfKey.try_emplace(*key, result.size());
    if (isNew) {
      result.emplace_back(std::move(*key), std::vector<std::string>{std::move(*value)});
    } else {
      result[slot->second].second.push_back(std::move(*value));
    }
  }
  return result;
}

// The pointer leads into `parameters` and is good only while they live unchanged; null means the
// key is not there.
const std::string* firstValue(const QueryParameters& parameters, std::string_view key) {
  for (const auto& [k, values] : parameters) {
    if (k == key && !values.empty()) return &values.front();
  }
  return nullptr;
}

}  // namespace zelk::uri
