#pragma once
// Small text helpers for share links and routing headers: white-space
// trimming, percent decoding and the query reading that outbounds use.
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::linktext {

// A link that cannot be read at all (bad escape bytes, a broken URI). The
// configuration builder reports the server as "not parsed" and goes on.
class LinkFormatError : public std::runtime_error {
 public:
  explicit LinkFormatError(const std::string& message)
      : std::runtime_error("FormatException: " + message) {}
};

// The parts of "scheme://userinfo@host:port/path?query#fragment" that
// outbounds use. `userInfo` and `query` are still percent-encoded; `host` is
// in lower case, an IPv6 literal without its brackets.
struct LinkUri {
  std::string userInfo;
  std::string host;
  std::optional<int64_t> port;  // only when the link writes one
  std::string query;
};

// Throws LinkFormatError for a link without "://", a port that is not a
// number, or a broken IPv6 literal.
LinkUri parseLinkUri(std::string_view link);

// Trims Unicode white space (the set of a Dart String.trim) from both ends.
std::string_view trim(std::string_view text);

// Non-empty pieces of the text between runs of white space or of the given
// ASCII separator characters.
std::vector<std::string_view> splitWords(std::string_view text, std::string_view separators);

// ASCII lower case; other bytes unchanged.
std::string asciiLower(std::string_view text);

// Percent decoding as links are read: a "%" that is not followed by two hex
// digits stays a literal "%"; with `plusToSpace` a "+" is a space. Throws
// LinkFormatError when the decoded bytes are not UTF-8.
std::string decodeLenient(std::string_view text, bool plusToSpace);

// Percent decoding that accepts nothing odd: a malformed escape or bytes that
// are not UTF-8 give nothing. A "+" stays a "+".
std::optional<std::string> decodeStrict(std::string_view text);

// Query parameters of a link: name -> value, the last of a repeated name
// winning. Presence matters ("sni" given empty is not "sni" absent).
using LinkParams = std::map<std::string, std::string, std::less<>>;

// Reads a raw query ("a=1&b=2+3"): split at "&", each piece at its first "="
// (none means the value ""), both halves decoded by form rules. Throws
// LinkFormatError on escapes that do not decode to UTF-8.
LinkParams readQuery(std::string_view query);

// The value of `key`, when present.
std::optional<std::string> param(const LinkParams& params, std::string_view key);

// The first of the keys that is present (present-but-empty counts), else "".
std::string firstPresent(const LinkParams& params, std::initializer_list<std::string_view> keys);

// The text form of a JSON value: strings as they are, numbers in decimal
// ("443", "1.5"), true/false/null as words, lists and objects as compact JSON.
std::string jsonText(const nlohmann::ordered_json& value);

// Shortens a value for a log line so a hostile link cannot flood the log.
std::string clip(std::string_view value, size_t max = 64);

}  // namespace zelk::linktext
