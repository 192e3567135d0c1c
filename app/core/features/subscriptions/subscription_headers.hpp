#pragma once
// What a subscription server says about its subscription in the response
// headers: title, traffic and expiry, update interval, support links, a
// routing profile for the core and hints that are only kept.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/utils/date_time.hpp"

namespace zelk {

// Response headers in the order received; a name given twice: the later wins.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SubscriptionBanner {
  std::string text;
  std::optional<std::string> buttonText;
  std::optional<std::string> buttonUrl;
  std::optional<std::string> backgroundColor;
  std::optional<std::string> buttonColor;

  // From the normalised headers (lower-case names, trimmed values).
  static std::optional<SubscriptionBanner> fromHeaders(const HeaderList& normalised);
  nlohmann::ordered_json toJson() const;
  static SubscriptionBanner fromJson(const nlohmann::ordered_json& json);
  bool operator==(const SubscriptionBanner&) const = default;
};

struct PerAppProxyHint {
  bool enabled = false;
  std::string mode = "include";
  std::vector<std::string> packages;

  static std::optional<PerAppProxyHint> fromHeaders(const HeaderList& normalised);
  nlohmann::ordered_json toJson() const;
  static PerAppProxyHint fromJson(const nlohmann::ordered_json& json);
  bool operator==(const PerAppProxyHint&) const = default;
};

struct SubscriptionMeta {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<int64_t> updateIntervalHours;
  std::optional<DateTime> expiresAt;
  std::optional<int64_t> uploadBytes;
  std::optional<int64_t> downloadBytes;
  std::optional<int64_t> totalBytes;
  std::optional<std::string> supportUrl;
  std::optional<std::string> supportEmail;
  std::optional<std::string> webPageUrl;
  std::optional<std::string> announce;
  std::optional<std::string> announceUrl;
  std::optional<SubscriptionBanner> banner;
  std::optional<std::string> routing;
  bool routingEnabled = true;
  std::optional<std::string> autoroutingUrl;
  std::optional<std::string> sortOrder;
  bool hideUrl = false;
  std::optional<PerAppProxyHint> perAppProxy;

  // Reads the headers of a subscription response. Malformed values leave
  // their fields at the defaults; the one failure is an "expire" so far away
  // that no date can hold it, which throws std::range_error.
  static SubscriptionMeta fromHeaders(const HeaderList& headers);

  // Every key always written, in field order; absent values as null.
  nlohmann::ordered_json toJson() const;
  // Throws json_fields::JsonFieldError for a value of the wrong JSON type.
  static SubscriptionMeta fromJson(const nlohmann::ordered_json& json);
  bool operator==(const SubscriptionMeta&) const = default;
};

// Names lower-cased and trimmed, values trimmed; for a name given twice only
// the later value is kept. Values are read as UTF-8 (U+FFFD for stray bytes).
HeaderList normaliseHeaders(const HeaderList& headers);

}  // namespace zelk
