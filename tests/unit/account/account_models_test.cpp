/*
 * Checks how account records are read from JSON and how payment methods judge a tariff. Tables
 * pair a JSON text with the record it must give, or with nothing when the reader must refuse it,
 * and one helper turns a refusal into an empty optional so both outcomes compare alike. The
 * pattern across the records is that a missing or null optional field falls back to its default,
 * while a text or number of the wrong kind refuses the whole record. Flags are more lenient and
 * never cause a refusal here.
 */
#include "core/features/account/account_models.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/l10n/app_localizations.hpp"
#include "core/utils/errors.hpp"

namespace zelk {
namespace {

using Json = nlohmann::ordered_json;

// The record read from `json`, or nothing when the reader refuses it. Only a
// FormatError counts as a refusal; anything else escapes and fails the test.
template <typename Record>
std::optional<Record> read(const char* json) {
  // A typo in a case's own JSON throws the JSON library's parse error instead, so it cannot pass
  // for an expected refusal.
  try {
    return Record::fromJson(Json::parse(json));
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

// Fills only the two required fields. Comparing with such a key therefore also asserts that the
// optional fields kept their defaults.
AccountKey key(int64_t id, std::string url) {
  AccountKey k;
  k.id = id;
  k.subscriptionUrl = std::move(url);
  return k;
}

TEST(AccountKeyReading, Rules) {
  // Matches the first case below. The name loses its surrounding spaces, and the totalGB and
  // usedMB given there are not set here, although a wrong kind in either refuses the record.
  AccountKey full = key(7, "https://s/7");
  full.location = "nl";
  full.name = "Home";
  full.active = true;
  full.country = "Netherlands";
  full.expiryAt = parseIso("2025-03-01T10:00:00Z");
  full.isAd = true;
  full.locationKey = "nl-1";
  full.canChangeLocation = true;

  struct Case {
    const char* json;
    std::optional<AccountKey> expected;
  };
  // Fractions are cut toward zero: 3.9 gives 3 and -3.9 gives -3, where rounding down would give
  // -4. A blank name counts as absent. An expiry text that is no date is dropped, yet a numeric
  // expiry refuses the record. A flag of another kind, such as "true" or 1, reads like a missing
  // one.
  const Case cases[] = {
      {R"({"id":7,"subscriptionUrl":"https://s/7","location":"nl","name":"  Home ","active":true,
          "country":"Netherlands","expiryAt":"2025-03-01T10:00:00Z","isAd":true,
          "locationKey":"nl-1","canChangeLocation":true,"totalGB":50,"usedMB":1.5})",
       full},
      {R"({"id":3.9,"subscriptionUrl":"u"})", key(3, "u")},
      {R"({"id":-3.9,"subscriptionUrl":"u"})", key(-3, "u")},
      {R"({"id":3,"subscriptionUrl":"u","name":" \t ","location":null,"country":null})",
       key(3, "u")},
      {R"({"id":3,"subscriptionUrl":"u","expiryAt":"next week"})", key(3, "u")},
      {R"({"id":3,"subscriptionUrl":"u","active":"true","isAd":1,"canChangeLocation":{}})",
       key(3, "u")},
      {R"({"id":3,"subscriptionUrl":"u","totalGB":null})", key(3, "u")},
      // Refused: required fields missing or of the wrong kind, texts that are
      // numbers, numbers that are texts.
      {R"({"subscriptionUrl":"u"})", std::nullopt},
      {R"({"id":null,"subscriptionUrl":"u"})", std::nullopt},
      {R"({"id":"3","subscriptionUrl":"u"})", std::nullopt},
      {R"({"id":3})", std::nullopt},
      {R"({"id":3,"subscriptionUrl":5})", std::nullopt},
      {R"({"id":3,"subscriptionUrl":"u","location":5})", std::nullopt},
      {R"({"id":3,"subscriptionUrl":"u","name":true})", std::nullopt},
      {R"({"id":3,"subscriptionUrl":"u","country":[]})", std::nullopt},
      {R"({"id":3,"subscriptionUrl":"u","expiryAt":1740823200})", std::nullopt},
      {R"({"id":3,"subscriptionUrl":"u","locationKey":1})", std::nullopt},
      {R"({"id":3,"subscriptionUrl":"u","totalGB":"50"})", std::nullopt},
      {R"({"id":3,"subscriptionUrl":"u","usedMB":false})", std::nullopt},
      {R"([{"id":3,"subscriptionUrl":"u"}])", std::nullopt},
  };
  // The JSON doubles as the failure message, since the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(read<AccountKey>(c.json), c.expected) << c.json;
}

TEST(AccountKeyReading, ExpiryIsAnInstantShownInLocalTime) {
  // The tests run in Europe/Moscow (UTC+3).
  const auto k =
      read<AccountKey>(R"({"id":1,"subscriptionUrl":"u","expiryAt":"2025-03-01T10:00:00Z"})");
  // Both levels are checked before the dereference below: the record may be refused, and its
  // expiry may be empty.
  ASSERT_TRUE(k && k->expiryAt);
  // 10:00 UTC plus three hours is 13:00. The text carries no offset, so this line fails in any
  // process running in another time zone.
  EXPECT_EQ(toIsoLocal(*k->expiryAt), "2025-03-01T13:00:00.000");
}

TEST(LocationReading, RulesAndDisplayName) {
  Location full{"de", "Germany · Frankfurt", "Germany", "de.example.net", true};
  struct Case {
    const char* json;
    std::optional<Location> expected;
  };
  // Only the key is required. The ping host is trimmed and becomes empty when nothing is left,
  // absent texts become empty strings, and a switchable that is not a boolean reads as false.
  const Case cases[] = {
      {R"({"key":"de","label":"Germany · Frankfurt","country":"Germany",
          "pingHost":" de.example.net ","switchable":true})",
       full},
      {R"({"key":"de","pingHost":"   ","switchable":"yes"})", Location{"de", "", "", {}, false}},
      {R"({"key":"de","label":null,"country":null,"pingHost":null})",
       Location{"de", "", "", {}, false}},
      {R"({"label":"Germany"})", std::nullopt},
      {R"({"key":1})", std::nullopt},
      {R"({"key":"de","label":1})", std::nullopt},
      {R"({"key":"de","pingHost":1})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read<Location>(c.json), c.expected) << c.json;

  EXPECT_EQ(full.displayName(), "Germany · Frankfurt");
  // The label comes first, then the country, then an empty text; the key is never shown in its
  // place.
  EXPECT_EQ((Location{"de", "", "Germany", {}, false}).displayName(), "Germany");
  EXPECT_EQ((Location{"de", "", "", {}, false}).displayName(), "");
}

TEST(TariffReading, Rules) {
  // The whole-number fields lose their fractions, so 30.9 days become 30 and a 15.2 discount
  // becomes 15, while the price keeps its 199.5.
  Tariff month{"m1", "Month", 30, 100, 199.5, "RUB", 15};
  Tariff bare;
  bare.id = "b";
  // Differs from the bare tariff in currency alone, to show that "eur" is stored in capitals.
  Tariff euros = bare;
  euros.currency = "EUR";
  struct Case {
    const char* json;
    std::optional<Tariff> expected;
  };
  const Case cases[] = {
      {R"({"id":"m1","label":"Month","days":30.9,"totalGB":100,"price":199.5,"currency":"RUB",
          "discountPercent":15.2})",
       month},
      {R"({"id":"b"})", bare},
      {R"({"id":"b","currency":"eur"})", euros},
      {R"({"id":"b","days":null,"price":null,"currency":null,"discountPercent":null})", bare},
      {R"({"id":1})", std::nullopt},
      {R"({"label":"Month"})", std::nullopt},
      {R"({"id":"b","price":"199"})", std::nullopt},
      {R"({"id":"b","days":"30"})", std::nullopt},
      {R"({"id":"b","currency":643})", std::nullopt},
      {R"({"id":"b","discountPercent":"15%"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read<Tariff>(c.json), c.expected) << c.json;
}

TEST(PaymentMethodTest, ValuesAndLabels) {
  // The two minimums are the limits that the price cases of the next test sit on and just below.
  EXPECT_EQ(PaymentMethod::sbp.method, 44);
  EXPECT_EQ(PaymentMethod::sbp.minAmount, 10);
  EXPECT_EQ(PaymentMethod::card.method, 36);
  EXPECT_EQ(PaymentMethod::card.minAmount, 50);
  // The list holds pointers to the shared objects, so these lines compare identity as well as
  // order.
  EXPECT_EQ(kPaymentMethods[0], &PaymentMethod::sbp);
  EXPECT_EQ(kPaymentMethods[1], &PaymentMethod::card);

  const auto& en = lookupAppLocalizations("en");
  const auto& ru = lookupAppLocalizations("ru");
  EXPECT_EQ(PaymentMethod::sbp.label(en), "SBP");
  EXPECT_EQ(PaymentMethod::card.label(en), "Bank card");
  EXPECT_EQ(PaymentMethod::sbp.label(ru), "СБП");
  EXPECT_EQ(PaymentMethod::card.label(ru), "Банковская карта");
}

TEST(PaymentMethodTest, Allows) {
  struct Case {
    const char* tariff;
    bool sbp, card;
  };
  // The minimum itself is enough: 10 passes for SBP and 50 for the card. Prices are not rounded
  // first, or 9.99 and 49.5 would pass too. A tariff without a currency counts as rubles, another
  // currency rules out both methods at any price, and a missing price is refused like one below
  // the minimum.
  const Case cases[] = {
      {R"({"id":"t","price":30})", true, false},
      {R"({"id":"t","price":10})", true, false},
      {R"({"id":"t","price":9.99})", false, false},
      {R"({"id":"t","price":50})", true, true},
      {R"({"id":"t","price":49.5})", true, false},
      {R"({"id":"t","price":500,"currency":"rub"})", true, true},
      {R"({"id":"t","price":500,"currency":"USD"})", false, false},
      {R"({"id":"t"})", false, false},
      {R"({"id":"t","price":-100})", false, false},
  };
  for (const auto& c : cases) {
    // Read without the helper, so a refused tariff fails the test through its exception.
    const Tariff tariff = Tariff::fromJson(Json::parse(c.tariff));
    EXPECT_EQ(PaymentMethod::sbp.allows(tariff), c.sbp) << c.tariff;
    EXPECT_EQ(PaymentMethod::card.allows(tariff), c.card) << c.tariff;
  }
}

TEST(AccountErrors, TextForms) {
  // An API error's text is the message it was given; the unauthorized error has only its type name
  // to show.
  EXPECT_EQ(textForm(std::make_exception_ptr(AccountApiError("Promo code wasn't applied (400)"))),
            "Promo code wasn't applied (400)");
  EXPECT_EQ(AccountApiError("m").message(), "m");
  EXPECT_EQ(textForm(std::make_exception_ptr(AccountUnauthorized())), "AccountUnauthorized");
}

}  // namespace
}  // namespace zelk
