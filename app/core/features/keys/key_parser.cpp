#include "core/features/keys/key_parser.hpp"

#include <glib.h>

#include "core/utils/text.hpp"
#include "core/utils/uri.hpp"
#include "core/utils/utf8.hpp"

namespace zelk {
namespace {

struct Prefix {
  const char* prefix;
  KeyType type;
};

constexpr Prefix kServerPrefixes[] = {
    {"vless://", KeyType::vless}, {"hysteria2://", KeyType::hysteria2},
    {"hy2://", KeyType::hy2},     {"trojan://", KeyType::trojan},
    {"tuic://", KeyType::tuic},   {"ss://", KeyType::shadowsocks},
    {"vmess://", KeyType::vmess},
};

constexpr const char* kWrapperSchemes[] = {"happ",     "incy",      "hiddify", "v2rayng",
                                           "v2raytun", "streisand", "sing-box"};

// Wrappers inside wrappers are unwrapped, but only this deep: each level
// decodes the whole remaining text, and no client nests more than a couple.
constexpr int kMaxUnwrapDepth = 8;

// "<scheme>://add/...", "://import/...", "://install-config/..." of the
// wrapping clients. Compiled once, kept for the process.
GRegex* wrappedPathPattern() {
  static GRegex* const pattern =
      g_regex_new("^[a-z\\-]+://(add|import|install-config)/", G_REGEX_OPTIMIZE,
                  static_cast<GRegexMatchFlags>(0), nullptr);
  return pattern;
}

// Length of the wrapper prefix at the start of the text, or 0.
size_t wrappedPathLength(const std::string& text) {
  GMatchInfo* match = nullptr;
  size_t length = 0;
  if (g_regex_match_full(wrappedPathPattern(), text.c_str(), static_cast<gssize>(text.size()), 0,
                         static_cast<GRegexMatchFlags>(0), &match, nullptr)) {
    gint start = 0, end = 0;
    if (g_match_info_fetch_pos(match, 0, &start, &end)) length = static_cast<size_t>(end);
  }
  g_match_info_free(match);
  return length;
}

}  // namespace

const char* keyTypeName(KeyType type) {
  switch (type) {
    case KeyType::unknown:
      return "unknown";
    case KeyType::vless:
      return "vless";
    case KeyType::hysteria2:
      return "hysteria2";
    case KeyType::hy2:
      return "hy2";
    case KeyType::trojan:
      return "trojan";
    case KeyType::tuic:
      return "tuic";
    case KeyType::shadowsocks:
      return "shadowsocks";
    case KeyType::vmess:
      return "vmess";
    case KeyType::subscription:
      return "subscription";
  }
  return "unknown";
}

std::optional<std::string> KeyParser::_unwrapClientDeepLink(std::string_view input) {
  const auto uri = uri::parse(input);
  if (!uri) return std::nullopt;
  const std::string scheme = text::asciiLower(uri->scheme);
  bool known = false;
  for (const char* s : kWrapperSchemes) known = known || scheme == s;
  if (!known) return std::nullopt;

  if (uri->query) {
    const auto parameters = uri::queryParameters(*uri->query);
    if (!parameters) throw uri::UriFormatError("Invalid UTF-8 in percent encoding");
    if (const std::string* url = uri::firstValue(*parameters, "url"); url && !url->empty()) {
      return *url;
    }
  }
  // The pattern needs valid UTF-8; text that is not cannot match it anyway.
  const std::string text(input);
  if (!utf8::isValid(text)) return std::nullopt;
  const size_t matched = wrappedPathLength(text);
  if (matched == 0) return std::nullopt;
  const std::string_view rest = std::string_view(text).substr(matched);
  if (rest.empty()) return std::nullopt;
  return uri::decodeComponentStrict(rest);
}

ParsedKey KeyParser::parse(std::string_view input) {
  // Pasted text may hold stray bytes; read them as U+FFFD, like any text.
  std::string current = utf8::makeValid(text::trim(input));
  for (int depth = 0;; ++depth) {
    if (current.empty()) return {"", KeyType::unknown};
    for (const auto& [prefix, type] : kServerPrefixes) {
      if (current.starts_with(prefix)) return {current, type};
    }
    if (depth >= kMaxUnwrapDepth) break;
    auto inner = _unwrapClientDeepLink(current);
    if (!inner) break;
    current = std::string(text::trim(*inner));
  }
  const auto uri = uri::parse(current);
  if (uri && !uri->host.empty() && current.find_first_of("\r\n") == std::string::npos) {
    const std::string scheme = text::asciiLower(uri->scheme);
    if (scheme == "https" || scheme == "http") return {current, KeyType::subscription};
  }
  return {current, KeyType::unknown};
}

}  // namespace zelk
