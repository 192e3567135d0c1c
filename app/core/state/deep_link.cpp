/*
 * Sorts an incoming link into sign-in, import or ignore, and describes what an import candidate
 * would add, without importing anything. classifyDeepLink() yields the candidate text, which
 * describeImport() can parse into a preview. Text that does not parse gives a default result
 * instead of an error: ignore for a link, no subscription and zero keys for a candidate.
 */
#include "core/state/deep_link.hpp"

#include <glib.h>

#include <algorithm>

#include "core/features/keys/key_parser.hpp"
#include "core/features/profiles/profile_factory.hpp"
#include "core/utils/uri.hpp"

namespace zelk {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter keeps bytes above 127 valid for tolower, which is undefined for
  // most negative values.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Non-empty path segments.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // "/to//abc" gives "to" and "abc". With no slash left, end is the path's size and start moves
  // past it, which ends the loop.
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::optional<std::string> queryValue(const uri::Uri& link, std::string_view key) {
  if (!link.query) return std::nullopt;
  const auto params = uri::queryParameters(*link.query);
  if (!params) return std::nullopt;
  for (const auto& [name, values] : *params) {
    // A name given several times yields its first value.
    if (name == key && !values.empty()) return values.front();
  }
  return std::nullopt;
}

// The host's Unicode and ASCII (IDNA) forms; the ASCII one only when it
// differs. A name GLib cannot convert is shown as written.
void setHost(ImportPreview& preview, const std::string& host) {
  preview.host = host;
  if (host.empty()) return;
  // The round trip through ASCII gives both forms to compare: "bücher.example" becomes
  // "xn--bcher-kva.example" and back. A difference in letter case alone sets no ASCII form.
  gchar* ascii = g_hostname_to_ascii(host.c_str());
  gchar* unicode = ascii != nullptr ? g_hostname_to_unicode(ascii) : nullptr;
  if (ascii != nullptr && unicode != nullptr && g_ascii_strcasecmp(ascii, unicode) != 0) {
    preview.host = unicode;
    preview.asciiHost = ascii;
  }
  g_free(unicode);
  g_free(ascii);
}

}  // namespace

DeepLink classifyDeepLink(std::string_view link, std::string_view connectHost) {
  if (link.size() > kMaxDeepLinkBytes) return {};
  const auto parsed = uri::parse(link);
  if (!parsed || parsed->scheme.empty()) return {};
  const std::string scheme = lower(parsed->scheme);
  if (scheme == "zelk" || scheme == "vazezid") {
    // Tested before the query is read, so a "url" parameter on a sign-in link has no effect.
    if (parsed->host == "signin") return {DeepLink::Kind::signIn, {}};
    auto url = queryValue(*parsed, "url");
    if (!url || url->empty()) return {};
    return {DeepLink::Kind::import, std::move(*url)};
  }
  if (connectHost.empty() || parsed->host != lower(connectHost)) return {};
  const auto parts = segments(parsed->path);
  // "/to/abc" passes; "/to/" has only one segment and is ignored.
  if (parts.size() < 2 || parts.front() != "to") return {};
  return {DeepLink::Kind::import, std::string(link)};
}

bool looksLikeLink(std::string_view text) {
  if (text.empty() || text.size() > kMaxDeepLinkBytes) return false;
  const auto parsed = uri::parse(text);
  return parsed && !parsed->scheme.empty();
}

ImportPreview describeImport(std::string_view candidate) {
  ImportPreview preview;
  ParsedKey key;
  try {
    key = KeyParser::parse(candidate);
  } catch (const uri::UriFormatError&) {
    return preview;
  }
  if (key.type == KeyType::subscription) {
    preview.subscription = true;
    if (const auto parsed = uri::parse(key.value)) {
      preview.scheme = lower(parsed->scheme);
      preview.unencrypted = preview.scheme == "http";
      setHost(preview, parsed->host);
    }
    return preview;
  }
  const auto profiles = ProfileFactory::fromAllKeys(key.value);
  if (!profiles.empty()) {
    // Protocol, scheme and host describe the start of the text and its first key; only the count
    // covers them all.
    preview.protocol = profileProtocolLabel(profiles.front().protocol);
    if (const char* scheme = g_uri_peek_scheme(key.value.c_str())) preview.scheme = scheme;
    setHost(preview, profiles.front().host);
    preview.keys = profiles.size();
  }
  return preview;
}

}  // namespace zelk
