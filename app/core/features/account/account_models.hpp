#pragma once
// What the account backend delivers: keys, server countries, plans, payment
// methods, a started payment and a confirmed sign-in; and the two errors of
// its refusals.
//
// The fromJson readers follow the backend's contract strictly: a missing
// required field or a value of the wrong kind throws FormatError, so a
// malformed answer is refused as a whole and nothing partial is used.
// A JSON null counts as absent.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/utils/date_time.hpp"
#include "core/utils/errors.hpp"

namespace zelk {

class AppLocalizations;

// One access of the account, delivered as a subscription URL.
struct AccountKey {
  int64_t id = 0;
  std::string subscriptionUrl;
  std::string location;
  std::optional<std::string> name;  // trimmed, never empty
  bool active = false;
  std::string country;
  std::optional<DateTime> expiryAt;
  bool isAd = false;        // a free key given for watching advertising
  std::string locationKey;  // the Location key of the key's current country
  bool canChangeLocation = false;

  static AccountKey fromJson(const nlohmann::ordered_json& json);
  bool operator==(const AccountKey&) const = default;
};

// A server country the service offers.
struct Location {
  std::string key;  // sent back when choosing it
  std::string label;
  std::string country;
  std::optional<std::string> pingHost;  // trimmed, never empty; probed for latency
  bool switchable = false;              // an existing key may be moved here

  // The label, or the country when the label is empty.
  const std::string& displayName() const;

  static Location fromJson(const nlohmann::ordered_json& json);
  bool operator==(const Location&) const = default;
};

// A plan that can be bought.
struct Tariff {
  std::string id;  // sent as "planId"
  std::string label;
  int64_t days = 0;
  int64_t totalGB = 0;  // below 1: unlimited traffic
  double price = 0;
  std::string currency = "RUB";  // upper case
  std::optional<int64_t> discountPercent;

  static Tariff fromJson(const nlohmann::ordered_json& json);
  bool operator==(const Tariff&) const = default;
};

// How a plan is paid. Two values, in this order: sbp, card.
class PaymentMethod {
 public:
  static const PaymentMethod sbp;   // the Russian fast-payment system
  static const PaymentMethod card;  // bank card

  const char* name;  // "sbp" or "card"
  int method;        // the backend's number in a payment's "method"
  int minAmount;     // the lowest price in roubles the method accepts

  std::string label(const AppLocalizations& localizations) const;
  // A plan in roubles with a price above 0 and at least minAmount.
  bool allows(const Tariff& tariff) const;

  bool operator==(const PaymentMethod& other) const { return method == other.method; }

 private:
  constexpr PaymentMethod(const char* name, int method, int minAmount)
      : name(name), method(method), minAmount(minAmount) {}
};

inline constexpr PaymentMethod PaymentMethod::sbp{"sbp", 44, 10};
inline constexpr PaymentMethod PaymentMethod::card{"card", 36, 50};
inline constexpr const PaymentMethod* kPaymentMethods[] = {&PaymentMethod::sbp,
                                                           &PaymentMethod::card};

struct PaymentStart {
  int64_t orderId = 0;
  std::string url;  // the checkout page
  bool operator==(const PaymentStart&) const = default;
};

struct LoginResult {
  std::string token;  // this device's bearer token
  std::string name;   // the name to show for the user
  bool operator==(const LoginResult&) const = default;
};

// The backend refused a request; the message is ready to show in the active
// language and is also the text form.
class AccountApiError : public detail::MessageError<std::runtime_error> {
 public:
  explicit AccountApiError(const std::string& message) : MessageError("", message) {}
};

// The backend no longer accepts the device's token.
class AccountUnauthorized : public std::runtime_error {
 public:
  AccountUnauthorized() : std::runtime_error("AccountUnauthorized") {}
};

}  // namespace zelk
