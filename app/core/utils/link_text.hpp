#pragma once
// How outbounds read share links, on top of the shared URI reader: the query
// by form rules (a "+" is a space, the last of a repeated name wins), escapes
// that must decode to UTF-8, and a few helpers for the values read.
#include <cstdint>
#include <initializer_list>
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
// as the URI reader gives it (a name in lower case, an IPv6 literal bare).
struct LinkUri {
  std::string userInfo;
  std::string host;
  std::optional<int64_t> port;  // only when the link writes one
  std::string query;
};

// Throws LinkFormatError for a link the URI reader refuses (a port that is
// not a number, a broken IPv6 literal, no scheme).
LinkUri parseLinkUri(std::string_view link);

// Percent decoding of a link component; a "%" without two hex digits is a
// literal "%"; with `plusToSpace` a "+" is a space. Throws LinkFormatError
// when the bytes are not UTF-8.
std::string decodeLenient(std::string_view text, bool plusToSpace);

// Query parameters of a link: name -> value, the last of a repeated name
// winning. Presence matters ("sni" given empty is not "sni" absent).
using LinkParams = std::map<std::string, std::string, std::less<>>;

// Reads a raw query by form rules. Throws LinkFormatError on escapes that
// do not decode to UTF-8.
LinkParams readQuery(std::string_view query);

// The value of `key`, when present.
std::optional<std::string> param(const LinkParams& params, std::string_view key);

// The first of the keys that is present (present-but-empty counts), else "".
std::string firstPresent(const LinkParams& params, std::initializer_list<std::string_view> keys);

// Non-empty pieces of the text between runs of white space or of the given
// ASCII separator characters.
std::vector<std::string_view> splitWords(std::string_view text, std::string_view separators);

// The text form of a JSON value: strings as they are, numbers in decimal
// ("443", "1.5"), true/false/null as words, lists and objects as compact JSON.
std::string jsonText(const nlohmann::ordered_json& value);

// Shortens a value for a log line so a hostile link cannot flood the log.
std::string clip(std::string_view value, size_t max = 64);

}  // namespace zelk::linktext
