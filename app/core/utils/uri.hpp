#pragma once
// The one URI reader of the program. Links found in the wild carry spaces,
// emoji, "|" and quotes unescaped in their names and parameters, so it is
// tolerant where common URI libraries are: such characters in the user info,
// path, query or fragment are taken as they stand. It is strict where a wrong
// reading would send traffic elsewhere: the scheme, an IPv6 literal and the
// port must be well formed.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk::uri {

// A malformed percent escape, or escapes that decode to invalid UTF-8, where
// the caller asked for strict decoding.
struct UriFormatError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

struct Uri {
  std::string scheme;  // as written; empty for a reference without one
  bool hasAuthority = false;
  // Everything before the last "@" of the authority, exactly as written
  // (still percent-encoded); empty when there is none.
  std::string userInfo;
  // A registered name with ASCII letters lower-cased, or an IPv6 literal
  // without its brackets and with its letter case kept.
  std::string host;
  std::optional<int64_t> port;          // the explicit port; none when absent or empty
  std::string path;                     // raw
  std::optional<std::string> query;     // raw, without "?"
  std::optional<std::string> fragment;  // raw, without "#"
};

// Nothing when the scheme, an IPv6 literal or the port is malformed (a port
// must be ASCII digits within 64 bits; values above 65535 are the caller's
// business).
std::optional<Uri> parse(std::string_view text);

// Percent-decoding of a component of a parsed URI: a "%" without two hex
// digits after it is a literal "%". "+" becomes a space only with
// `plusAsSpace` (form encoding). Nothing when the bytes are not UTF-8.
std::optional<std::string> decodeComponent(std::string_view raw, bool plusAsSpace = false);

// Percent-decoding of text that was never parsed as a URI: a malformed escape
// or invalid UTF-8 throws UriFormatError. "+" stays "+".
std::string decodeComponentStrict(std::string_view raw);

// Query parameters with all their values, keys in order of first appearance.
using QueryParameters = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Splits at "&" (empty pieces skipped) and each piece at its first "=", then
// decodes keys and values as decodeComponent does. Nothing when any of them
// is not UTF-8.
std::optional<QueryParameters> queryParameters(std::string_view rawQuery, bool plusAsSpace = false);

// The first value of a parameter, if present.
const std::string* firstValue(const QueryParameters& parameters, std::string_view key);

}  // namespace zelk::uri
