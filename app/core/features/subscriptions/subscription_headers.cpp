/*
 * Turns the response headers of a subscription into a SubscriptionMeta and carries that record to
 * and from JSON. SubscriptionMeta::fromHeaders normalises the list once, looks names up through
 * Headers and hands the values to small parsers, which answer unusable input with an empty
 * optional or a fallback. The banner and per-app proxy readers work on the same normalised list
 * and would miss names in raw headers that are not lower-case. The JSON functions come in pairs
 * that share their keys.
 */
#include "core/features/subscriptions/subscription_headers.hpp"

#include <glib.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>

#include "core/features/profiles/json_fields.hpp"
#include "core/utils/base64.hpp"
#include "core/utils/text.hpp"
#include "core/utils/uri.hpp"
#include "core/utils/utf8.hpp"

namespace zelk {
namespace {

using json_fields::Json;

// The furthest instant a date can hold: 100,000,000 days from the epoch.
constexpr int64_t kMaxEpochSeconds = 8'640'000'000'000;

// Looks up normalised headers.
class Headers {
 public:
  // Only a reference is kept, so the list must outlive this object; do not pass a temporary.
  explicit Headers(const HeaderList& normalised) : _list(normalised) {}

  // The value, even when empty.
  const std::string* raw(std::string_view name) const {
    // The comparison is exact, so names have to be asked for in lower case. Normalising leaves one
    // entry per name, which makes the first match the only one.
    for (const auto& [n, v] : _list) {
      if (n == name) return &v;
    }
    return nullptr;
  }
  // The value when present and not empty.
  std::optional<std::string> value(std::string_view name) const {
    const std::string* v = raw(name);
    if (v == nullptr || v->empty()) return std::nullopt;
    return *v;
  }

 private:
  const HeaderList& _list;
};

struct _Userinfo {
  std::optional<DateTime> expiresAt;
  std::optional<int64_t> uploadBytes, downloadBytes, totalBytes;
};

// Splits the value at semicolons and reads each piece as name=number. "upload=10; total=0;
// expire=5" gives 10 uploaded bytes, no total and an expiry 5000 ms after the epoch. A piece
// without exactly one equals sign, with an unknown name or without a readable number is skipped,
// and the others still count. If a name is repeated, its last readable number decides.
_Userinfo _parseUserinfo(const std::optional<std::string>& value) {
  _Userinfo info;
  if (!value) return info;
  std::string_view rest = *value;
  while (true) {
    const size_t semicolon = rest.find(';');
    // Without a further semicolon the count is npos, so substr takes all that remains; the loop
    // ends after that piece.
    const std::string_view piece = rest.substr(0, semicolon);
    const size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.find('=', eq + 1) == std::string_view::npos) {
      const std::string name = text::lower(text::trim(piece.substr(0, eq)));
      const auto number = text::parseInt(text::trim(piece.substr(eq + 1)));
      if (number) {
        if (name == "expire") {
          // This check has to come before the multiplication by 1000. At the limit the product is
          // 8,640,000,000,000,000, which fits in 64 bits, while an unchecked larger number could
          // overflow.
          if (*number > kMaxEpochSeconds) {
            throw std::range_error("expire " + std::to_string(*number) + " is out of range");
          }
          // The header counts in seconds and DateTime::fromMs in milliseconds. Zero or a negative
          // number means no expiry date, not a date in 1970 or earlier.
          info.expiresAt =
              *number > 0 ? std::optional(DateTime::fromMs(*number * 1000)) : std::nullopt;
        } else if (name == "upload") {
          info.uploadBytes = number;
        } else if (name == "download") {
          info.downloadBytes = number;
        } else if (name == "total") {
          // A total below 1 is stored as absent, whereas an upload or download of 0 stays a real
          // 0.
          info.totalBytes = *number >= 1 ? number : std::nullopt;
        }
      }
    }
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  return info;
}

// Captured group 1 of a pattern searched in the text.
std::optional<std::string> firstCapture(GRegex* pattern, const std::string& text) {
  // GLib sets the match info even when nothing matches, so it is freed on both paths below.
  GMatchInfo* match = nullptr;
  std::optional<std::string> result;
  if (g_regex_match_full(pattern, text.c_str(), static_cast<gssize>(text.size()), 0,
                         static_cast<GRegexMatchFlags>(0), &match, nullptr)) {
    gint start = 0, end = 0;
    // The position is -1 when the group took no part in the match. Otherwise start and end are
    // byte offsets, which is what substr expects.
    if (g_match_info_fetch_pos(match, 1, &start, &end) && start >= 0) {
      result = text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
    }
  }
  g_match_info_free(match);
  return result;
}

GRegex* compile(const char* pattern) {
  return g_regex_new(pattern, G_REGEX_OPTIMIZE, static_cast<GRegexMatchFlags>(0), nullptr);
}

// Prefers the extended form of the file name, which is percent-encoded, to the plain one. With
// filename="a.txt"; filename*=UTF-8''b%20c the result is "b c". If the extended form is missing,
// fails to decode or decodes to nothing, the plain form is tried, and a blank name there gives no
// result.
std::optional<std::string> _filenameFromDisposition(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  // Both patterns are compiled on the first call that has a value and then kept for the life of
  // the process, so nothing frees them.
  static GRegex* const extended = compile("filename\\*=(?:UTF-8|utf-8)''([^;]+)");
  static GRegex* const plain = compile("filename=\"?([^\";]+)\"?");
  if (const auto encoded = firstCapture(extended, *value)) {
    try {
      std::string name = uri::decodeComponentStrict(text::trim(*encoded));
      if (!name.empty()) return name;
    } catch (const uri::UriFormatError&) {
      // fall back to the plain form below
    }
  }
  if (const auto name = firstCapture(plain, *value)) {
    const std::string_view trimmed = text::trim(*name);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// Adds the marker that _decodeMaybeBase64 looks for, so a title from the header that is base64 by
// name takes the same decoding path as a marked one.
std::optional<std::string> _b64Marked(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return "base64:" + *value;
}

// Decodes only texts that start with "base64:" in any letter case; a text without the marker is
// returned unchanged, even if it happens to look like base64.
std::optional<std::string> _decodeMaybeBase64(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (!text::startsWithIgnoringAsciiCase(*text, "base64:")) return text;
  // The marker is 7 characters long, and white space after it is dropped before decoding.
  if (auto decoded = decodeBase64Flexible(text::trim(std::string_view(*text).substr(7)))) {
    return decoded;
  }
  // A marked text that does not decode is returned whole, marker included, so the caller still has
  // something to show.
  return text;
}

// An unknown word counts like a missing header: both give the fallback, so the caller's choice of
// fallback decides what a typing error does.
bool _flag(const std::optional<std::string>& value, bool fallback) {
  if (!value) return fallback;
  const std::string word = text::lower(*value);
  if (word == "true" || word == "1" || word == "yes") return true;
  if (word == "false" || word == "0" || word == "no") return false;
  return fallback;
}

// Zero and negative numbers are dropped too. For the update interval this means
// Subscription::updateInterval falls back to 24 hours.
std::optional<int64_t> _positiveInt(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const auto n = text::parseInt(*value);
  if (!n || *n <= 0) return std::nullopt;
  return n;
}

// Keeps a header that is present but empty as an empty text, where Headers::value would report it
// as absent.
std::optional<std::string> optionalOf(const std::string* raw) {
  return raw ? std::optional<std::string>(*raw) : std::nullopt;
}

// Parts between runs of commas and white space.
std::vector<std::string> splitPackages(std::string_view list) {
  std::vector<std::string> out;
  std::string current;
  for (size_t pos = 0; pos < list.size();) {
    const size_t start = pos;
    // nextCodePoint moves pos forward, which is why the loop has no increment. Reading whole code
    // points lets white space outside ASCII separate names as well.
    const char32_t cp = text::nextCodePoint(list, pos);
    if (cp == ',' || text::isWhiteSpace(cp)) {
      // In "a, b" the comma ends "a"; the space then finds current empty and adds nothing, so the
      // result is "a" and "b" without an empty name between them.
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next name is
      // collected.
      current.clear();
    } else {
      current.append(list.substr(start, pos - start));
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace

// A repeated name keeps the position of its first occurrence and takes the value of its last: A:
// 1, B: 2, a: 3 becomes a: 3, b: 2.
HeaderList normaliseHeaders(const HeaderList& headers) {
  HeaderList out;
  std::unordered_map<std::string, size_t> index;
  for (const auto& [name, value] : headers) {
    std::string key = text::asciiLower(text::trim(utf8::makeValid(name)));
    std::string trimmed(text::trim(utf8::makeValid(value)));
    // out.size() is the position a new entry is about to get. For a known key try_emplace leaves
    // the stored position alone, and it points to the entry to overwrite.
    const auto [it, isNew] = index.try_emplace(key, out.size());
    if (isNew) {
      out.emplace_back(std::move(key), std::move(trimmed));
    } else {
      out[it->second].second = std::move(trimmed);
    }
  }
  return out;
}

// The text decides whether there is a banner at all; without it the other banner headers are
// ignored. Those are read with raw, so an empty one stays an empty text rather than absent.
std::optional<SubscriptionBanner> SubscriptionBanner::fromHeaders(const HeaderList& normalised) {
  const Headers h(normalised);
  auto text = _decodeMaybeBase64(h.value("banner-text"));
  if (!text || text->empty()) return std::nullopt;
  SubscriptionBanner banner;
  banner.text = std::move(*text);
  banner.buttonText = _decodeMaybeBase64(optionalOf(h.raw("banner-button-text")));
  banner.buttonUrl = optionalOf(h.raw("banner-button-url"));
  banner.backgroundColor = optionalOf(h.raw("banner-bg-color"));
  banner.buttonColor = optionalOf(h.raw("banner-button-color"));
  return banner;
}

std::optional<PerAppProxyHint> PerAppProxyHint::fromHeaders(const HeaderList& normalised) {
  const Headers h(normalised);
  const std::string* enable = h.raw("per-app-proxy-enable");
  const std::string* list = h.raw("per-app-proxy-list");
  if (enable == nullptr && list == nullptr) return std::nullopt;
  PerAppProxyHint hint;
  if (list != nullptr) hint.packages = splitPackages(*list);
  // The packages must be split before this line because they supply the fallback. A list "a,b"
  // without a usable enable header switches the hint on, while an explicit "0" keeps it off and
  // the packages are still stored.
  hint.enabled = _flag(optionalOf(enable), !hint.packages.empty());
  if (const auto mode = h.value("per-app-proxy-mode")) hint.mode = text::lower(*mode);
  return hint;
}

SubscriptionMeta SubscriptionMeta::fromHeaders(const HeaderList& headers) {
  // The normalised list needs a name of its own, since Headers refers to it until the end of this
  // method.
  const HeaderList normalised = normaliseHeaders(headers);
  const Headers h(normalised);
  SubscriptionMeta m;
  const _Userinfo info = _parseUserinfo(h.value("subscription-userinfo"));
  m.expiresAt = info.expiresAt;
  m.uploadBytes = info.uploadBytes;
  m.downloadBytes = info.downloadBytes;
  m.totalBytes = info.totalBytes;

  // The first header that is not empty wins, and only the winner is decoded. A title that decodes
  // to nothing therefore does not fall through to the next header; Subscription::displayTitle
  // covers that case with the URL's host.
  auto title = h.value("profile-title");
  if (!title) title = _b64Marked(h.value("profile-title-b64"));
  if (!title) title = h.value("subscription-name");
  if (!title) title = _filenameFromDisposition(h.value("content-disposition"));
  m.title = _decodeMaybeBase64(title);

  m.description = _decodeMaybeBase64(h.value("profile-description"));
  m.updateIntervalHours = _positiveInt(h.value("profile-update-interval"));
  m.supportUrl = h.value("support-url");
  m.supportEmail = h.value("support-email");
  m.webPageUrl = h.value("profile-web-page-url");
  if (!m.webPageUrl) m.webPageUrl = h.value("homepage");
  m.announce = _decodeMaybeBase64(h.value("announce"));
  m.announceUrl = h.value("announce-url");
  m.banner = SubscriptionBanner::fromHeaders(normalised);
  m.routing = h.value("routing");
  // Routing counts as enabled unless the server clearly says no, while hide-url below needs a
  // clear yes.
  m.routingEnabled = _flag(h.value("routing-enable"), true);
  m.autoroutingUrl = h.value("autorouting");
  if (const auto order = h.value("sort-order")) m.sortOrder = text::lower(*order);
  m.hideUrl = _flag(h.value("hide-url"), false);
  m.perAppProxy = PerAppProxyHint::fromHeaders(normalised);
  return m;
}

Json SubscriptionBanner::toJson() const {
  using namespace json_fields;
  Json j = Json::object();
  j["text"] = text;
  j["buttonText"] = textOrNull(buttonText);
  j["buttonUrl"] = textOrNull(buttonUrl);
  j["backgroundColor"] = textOrNull(backgroundColor);
  j["buttonColor"] = textOrNull(buttonColor);
  return j;
}

SubscriptionBanner SubscriptionBanner::fromJson(const Json& json) {
  using namespace json_fields;
  SubscriptionBanner b;
  // Unlike fromHeaders, which gives no banner without a text, this accepts a stored banner whose
  // text is missing and leaves it empty.
  b.text = optText(json, "text").value_or("");
  b.buttonText = optText(json, "buttonText");
  b.buttonUrl = optText(json, "buttonUrl");
  b.backgroundColor = optText(json, "backgroundColor");
  b.buttonColor = optText(json, "buttonColor");
  return b;
}

Json PerAppProxyHint::toJson() const {
  Json j = Json::object();
  j["enabled"] = enabled;
  j["mode"] = mode;
  j["packages"] = packages;
  return j;
}

PerAppProxyHint PerAppProxyHint::fromJson(const Json& json) {
  using namespace json_fields;
  PerAppProxyHint hint;
  // A missing flag reads as off here, even with packages in the list; deriving it from the list is
  // done only in fromHeaders.
  hint.enabled = optBool(json, "enabled").value_or(false);
  hint.mode = optText(json, "mode").value_or("include");
  const Json& packages = field(json, "packages");
  if (!packages.is_null()) {
    // A null list means no packages, but a wrong type throws, and the exception also ends the
    // reading of the SubscriptionMeta around it.
    if (!packages.is_array()) throw JsonFieldError("\"packages\" is not a list");
    for (const auto& p : packages) {
      if (!p.is_string()) throw JsonFieldError("\"packages\" holds a value that is not a text");
      hint.packages.push_back(p.get<std::string>());
    }
  }
  return hint;
}

Json SubscriptionMeta::toJson() const {
  using namespace json_fields;
  Json j = Json::object();
  j["title"] = textOrNull(title);
  j["description"] = textOrNull(description);
  j["updateIntervalHours"] = intOrNull(updateIntervalHours);
  j["expiresAt"] = dateOrNull(expiresAt);
  j["uploadBytes"] = intOrNull(uploadBytes);
  j["downloadBytes"] = intOrNull(downloadBytes);
  j["totalBytes"] = intOrNull(totalBytes);
  j["supportUrl"] = textOrNull(supportUrl);
  j["supportEmail"] = textOrNull(supportEmail);
  j["webPageUrl"] = textOrNull(webPageUrl);
  j["announce"] = textOrNull(announce);
  j["announceUrl"] = textOrNull(announceUrl);
  // Absent nested records are written as null, in line with the other optional fields.
  j["banner"] = banner ? banner->toJson() : Json();
  j["routing"] = textOrNull(routing);
  j["routingEnabled"] = routingEnabled;
  j["autoroutingUrl"] = textOrNull(autoroutingUrl);
  j["sortOrder"] = textOrNull(sortOrder);
  j["hideUrl"] = hideUrl;
  j["perAppProxy"] = perAppProxy ? perAppProxy->toJson() : Json();
  return j;
}

// Takes the values as stored. The rules of fromHeaders, such as a positive update interval or a
// total of at least 1, are not applied again.
SubscriptionMeta SubscriptionMeta::fromJson(const Json& json) {
  using namespace json_fields;
  SubscriptionMeta m;
  m.title = optText(json, "title");
  m.description = optText(json, "description");
  m.updateIntervalHours = optInt(json, "updateIntervalHours");
  m.expiresAt = optDate(json, "expiresAt");
  m.uploadBytes = optInt(json, "uploadBytes");
  m.downloadBytes = optInt(json, "downloadBytes");
  m.totalBytes = optInt(json, "totalBytes");
  m.supportUrl = optText(json, "supportUrl");
  m.supportEmail = optText(json, "supportEmail");
  m.webPageUrl = optText(json, "webPageUrl");
  m.announce = optText(json, "announce");
  m.announceUrl = optText(json, "announceUrl");
  // Null has to stay absent here, because toJson writes it for a subscription without a banner.
  if (const Json& b = field(json, "banner"); !b.is_null())
    m.banner = SubscriptionBanner::fromJson(b);
  m.routing = optText(json, "routing");
  // This fallback and the one for hideUrl repeat the initialisers in the struct; keep them equal.
  m.routingEnabled = optBool(json, "routingEnabled").value_or(true);
  m.autoroutingUrl = optText(json, "autoroutingUrl");
  m.sortOrder = optText(json, "sortOrder");
  m.hideUrl = optBool(json, "hideUrl").value_or(false);
  if (const Json& p = field(json, "perAppProxy"); !p.is_null()) {
    m.perAppProxy = PerAppProxyHint::fromJson(p);
  }
  return m;
}

}  // namespace zelk
