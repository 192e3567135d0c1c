/*
 * Gives a subscription its id, its fallbacks for display and refresh, and its JSON form. The id
 * comes from the URL alone, but copyWith carries the old id along even when it replaces the URL.
 * toJson and fromJson must agree on their keys, and the list functions build on that pair.
 */
#include "core/features/subscriptions/subscription.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/features/profiles/json_fields.hpp"
#include "core/l10n/l10n.hpp"
#include "core/utils/text.hpp"
#include "core/utils/uri.hpp"

namespace zelk {

using json_fields::Json;

std::string Subscription::idForUrl(std::string_view url) {
  const std::string_view bytes = text::trim(url);
  // For the URL "a" the hash is e40c292c and the id "se40c292c1". Changing a constant or the
  // trimming would give known URLs new ids.
  uint32_t hash = 0x811C9DC5u;
  for (const char c : bytes) {
    // Without the cast, a signed char from 0x80 up would also flip the upper 24 bits.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x01000193u;
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", hash);
  return std::string("s") + hex + std::to_string(bytes.size());
}

std::string Subscription::displayTitle() const {
  if (meta.title) {
    const std::string_view title = text::trim(*meta.title);
    if (!title.empty()) return std::string(title);
  }
  if (const auto u = uri::parse(url); u && !u->host.empty()) return u->host;
  return L10n::s().subscriptionDefault;
}

std::chrono::hours Subscription::updateInterval() const {
  return std::chrono::hours(meta.updateIntervalHours.value_or(24));
}

Subscription Subscription::copyWith(const SubscriptionChanges& c) const {
  Subscription s = *this;
  if (c.url) s.url = *c.url;
  if (c.meta) s.meta = *c.meta;
  // An empty value means "keep", so lastUpdatedAt can be replaced here but not cleared; lastError
  // has a second optional for that.
  if (c.lastUpdatedAt) s.lastUpdatedAt = c.lastUpdatedAt;
  if (c.lastError) s.lastError = *c.lastError;
  return s;
}

Json Subscription::toJson() const {
  using namespace json_fields;
  Json j = Json::object();
  j["id"] = id;
  j["url"] = url;
  j["meta"] = meta.toJson();
  j["addedAt"] = toIsoLocal(addedAt);
  j["lastUpdatedAt"] = dateOrNull(lastUpdatedAt);
  j["lastError"] = textOrNull(lastError);
  return j;
}

Subscription Subscription::fromJson(const Json& json) {
  using namespace json_fields;
  Subscription s;
  auto id = optText(json, "id");
  auto url = optText(json, "url");
  if (!id || !url) throw JsonFieldError("a subscription needs a text \"id\" and \"url\"");
  s.id = std::move(*id);
  s.url = std::move(*url);
  const Json& meta = field(json, "meta");
  // A null "meta" is read as an empty object, so the record still gets the defaults of
  // SubscriptionMeta.
  s.meta = SubscriptionMeta::fromJson(meta.is_null() ? Json::object() : meta);
  s.addedAt = optDate(json, "addedAt").value_or(wallNow());
  s.lastUpdatedAt = optDate(json, "lastUpdatedAt");
  s.lastError = optText(json, "lastError");
  return s;
}

std::string Subscription::listToJson(const std::vector<Subscription>& subscriptions) {
  return json_fields::listToJson(subscriptions);
}

std::vector<Subscription> Subscription::listFromJson(std::string_view text) {
  return json_fields::listFromJson<Subscription>(text);
}

}  // namespace zelk
