/*
 * Builds keys, locations and tariffs from JSON objects and decides which payment methods fit a
 * tariff. Fields an item cannot do without go through required and throw when absent; the others
 * fall back to an empty text, zero, false or no value. The currency is upper-cased on reading, and
 * allows relies on that when it compares with "RUB".
 */
#include "core/features/account/account_models.hpp"

#include <glib.h>

#include <memory>

#include "core/features/account/account_json.hpp"
#include "core/l10n/app_localizations.hpp"

namespace zelk {

using namespace account_json;

namespace {

std::string upper(const std::string& s) {
  // g_utf8_strup returns a new buffer that must go back through g_free; the unique_ptr does this
  // even if building the string throws.
  const std::unique_ptr<char, decltype(&g_free)> up(
      g_utf8_strup(s.data(), static_cast<gssize>(s.size())), &g_free);
  return up ? std::string(up.get()) : s;
}

std::optional<DateTime> optDate(const Json& json, const char* key) {
  // Unparsable text reads as no date; only a non-text value refuses the answer.
  const auto value = optText(json, key);
  return value ? parseIso(*value) : std::nullopt;
}

}  // namespace

AccountKey AccountKey::fromJson(const Json& json) {
  AccountKey key;
  key.id = required(optInt(json, "id"), "id");
  key.subscriptionUrl = required(optText(json, "subscriptionUrl"), "subscriptionUrl");
  key.location = optText(json, "location").value_or("");
  key.name = optTrimmed(json, "name");
  key.active = isTrue(json, "active");
  key.country = optText(json, "country").value_or("");
  key.expiryAt = optDate(json, "expiryAt");
  key.isAd = isTrue(json, "isAd");
  key.locationKey = optText(json, "locationKey").value_or("");
  key.canChangeLocation = isTrue(json, "canChangeLocation");
  // Traffic figures are not kept, but anything but a number there means the
  // answer is not what it claims to be.
  optNumber(json, "totalGB");
  optNumber(json, "usedMB");
  return key;
}

Location Location::fromJson(const Json& json) {
  Location location;
  location.key = required(optText(json, "key"), "key");
  location.label = optText(json, "label").value_or("");
  location.country = optText(json, "country").value_or("");
  location.pingHost = optTrimmed(json, "pingHost");
  location.switchable = isTrue(json, "switchable");
  return location;
}

// The reference points into this Location, so it must not outlive it.
const std::string& Location::displayName() const {
  return label.empty() ? country : label;
}

Tariff Tariff::fromJson(const Json& json) {
  Tariff tariff;
  tariff.id = required(optText(json, "id"), "id");
  tariff.label = optText(json, "label").value_or("");
  tariff.days = optInt(json, "days").value_or(0);
  tariff.totalGB = optInt(json, "totalGB").value_or(0);
  // A missing price becomes 0, which allows turns down for both methods.
  tariff.price = optNumber(json, "price").value_or(0);
  tariff.currency = upper(optText(json, "currency").value_or("RUB"));
  tariff.discountPercent = optInt(json, "discountPercent");
  return tariff;
}

std::string PaymentMethod::label(const AppLocalizations& localizations) const {
  // Equality looks only at the method number, so whatever is not sbp gets the card text.
  return *this == sbp ? localizations.paymentMethodSbp : localizations.paymentMethodCard;
}

bool PaymentMethod::allows(const Tariff& tariff) const {
  // A price of 30 passes for sbp (minimum 10) but not for card (minimum 50); 50 passes for both.
  return tariff.currency == "RUB" && tariff.price > 0 && tariff.price >= minAmount;
}

}  // namespace zelk
