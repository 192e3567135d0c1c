#pragma once
// A URL that yields a list of servers, with what its server said about it in
// the last successful response and the bookkeeping of its refreshes. Its
// servers are ordinary profiles carrying the subscription's id.
#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/features/subscriptions/subscription_headers.hpp"
#include "core/utils/date_time.hpp"

namespace zelk {

// Replacements for Subscription::copyWith. `lastError` is replaced whenever
// it is set at all: `.lastError = std::optional<std::string>{}` clears it
// (a successful refresh), leaving it unset keeps the old error.
struct SubscriptionChanges {
  std::optional<std::string> url = {};
  std::optional<SubscriptionMeta> meta = {};
  std::optional<DateTime> lastUpdatedAt = {};
  std::optional<std::optional<std::string>> lastError = {};
};

struct Subscription {
  std::string id;
  std::string url;
  SubscriptionMeta meta;
  DateTime addedAt;
  std::optional<DateTime> lastUpdatedAt;  // none: never refreshed since a migration made it
  std::optional<std::string> lastError;

  // "s" + FNV-1a (32 bits) of the trimmed URL's bytes in 8 hex digits + the
  // byte count, so the same URL pasted twice updates one record.
  static std::string idForUrl(std::string_view url);

  // The title the server sent, else the URL's host, else "Subscription" in
  // the active language.
  std::string displayTitle() const;
  // How often to refresh: the server's interval, 24 hours by default.
  std::chrono::hours updateInterval() const;

  // `id` and `addedAt` never change.
  Subscription copyWith(const SubscriptionChanges& changes) const;

  nlohmann::ordered_json toJson() const;
  // Throws json_fields::JsonFieldError when "id" or "url" is not a text or a
  // field has the wrong type. A missing or unreadable "addedAt" reads as now.
  static Subscription fromJson(const nlohmann::ordered_json& json);
  static std::string listToJson(const std::vector<Subscription>& subscriptions);
  static std::vector<Subscription> listFromJson(std::string_view text);

  bool operator==(const Subscription&) const = default;
};

}  // namespace zelk
