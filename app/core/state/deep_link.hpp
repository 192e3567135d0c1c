#pragma once
// What an incoming link asks for. Links come from outside (a web page can
// open one), so the root never imports from a link without the user's
// consent: it shows what the link would add (describeImport) and imports
// only on "Add".
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

struct DeepLink {
  enum class Kind { ignore, signIn, import };
  Kind kind = Kind::ignore;
  std::string candidate;  // for import: the text handed to AppState::importKey

  bool operator==(const DeepLink&) const = default;
};

// Links longer than this are refused unread.
inline constexpr size_t kMaxDeepLinkBytes = 64 * 1024;

// Own schemes "zelk" and "vazezid": host "signin" signs in, any other host
// imports its "url" query parameter (percent-decoded) when not empty. Any
// other scheme imports the whole link only when its host is `connectHost`
// and its path has at least two segments, the first being "to".
DeepLink classifyDeepLink(std::string_view link, std::string_view connectHost);

// Whether the link parses as a URI with a scheme (what counts as a launch
// link among the entry arguments).
bool looksLikeLink(std::string_view text);

// What an import would add, for the confirmation: the subscription's host
// or the key's protocol and host; never the whole link (it may carry a
// token or a password). Empty host parts are left out.
struct ImportPreview {
  bool subscription = false;
  std::string protocol;  // "VLESS", ... for a key; empty for a subscription
  // The host as a person reads it (Unicode where the name has a Unicode
  // form), and its ASCII (IDNA) form when that differs: a look-alike name
  // shows what it really is.
  std::string host;
  std::string asciiHost;
  std::string scheme;        // lower case: "https", "http", "vless", ...
  bool unencrypted = false;  // a subscription fetched over plain http
  size_t keys = 0;  // how many keys the text holds (0 for a subscription or nothing usable)
};
ImportPreview describeImport(std::string_view candidate);

}  // namespace zelk
