/*
 * Checks that a Profile survives being written to JSON and read back, and how reading treats
 * absent, odd and wrong values. Absent values get defaults, some of them in the current language,
 * and odd values of the right type are adapted. A wrong type throws and fails the whole list.
 * Other tests cover copying with changes, subscription membership and protocol names.
 */
#include "core/features/profiles/profile.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/l10n/l10n.hpp"

namespace zelk {
namespace {

using Json = nlohmann::ordered_json;

void useLanguage(const char* code) {
  g_setenv("LANGUAGE", code, TRUE);
  // The singleton keeps its language, so it is reset and resolved again after LANGUAGE changes.
  L10n::instance().resetForTests();
  L10n::instance().resolve();
}

Profile sample() {
  Profile p;
  p.id = "s1-vless-a-443-u-";
  p.name = "A";
  p.host = "a";
  p.port = 443;
  p.userId = "u";
  p.rawKey = "vless://u@a:443#A";
  p.expiresAt = fromLocal(2025, 3, 1, 14, 5);
  p.serverName = "A";
  p.subscriptionId = "s1";
  return p;
}

TEST(Profile, JsonKeepsFieldOrderAndNulls) {
  // Compared as text, because equality of parsed objects would say less about the exact form. An
  // empty optional is written as null and not left out, and the local time carries no zone.
  EXPECT_EQ(sample().toJson().dump(),
            R"({"id":"s1-vless-a-443-u-","name":"A","protocol":"vless","host":"a","port":443,)"
            R"("userId":"u","tlsEnabled":true,"rawKey":"vless://u@a:443#A",)"
            R"("expiresAt":"2025-03-01T14:05:00.000","serverName":"A","subscriptionUrl":null,)"
            R"("subscriptionId":"s1"})");
}

TEST(Profile, ListRoundTrips) {
  // A field left out of copyWith keeps its value, as the name does, while an empty optional given
  // explicitly clears it.
  Profile b = sample().copyWith({.id = "k-x",
                                 .protocol = ProfileProtocol::hysteria2,
                                 .userId = std::optional<std::string>{},
                                 .expiresAt = std::optional<DateTime>{}});
  const std::vector<Profile> list{sample(), b};
  EXPECT_EQ(Profile::listFromJson(Profile::listToJson(list)), list);
  EXPECT_FALSE(b.userId);
  EXPECT_EQ(b.name, "A");
  EXPECT_TRUE(Profile::listFromJson("").empty());
}

TEST(Profile, ReadingFillsDefaults) {
  useLanguage("en");
  const auto en = Profile::fromJson(Json::object());
  EXPECT_EQ(en.name, "Untitled");
  EXPECT_EQ(en.protocol, ProfileProtocol::vless);
  EXPECT_EQ(en.port, 0);
  EXPECT_TRUE(en.tlsEnabled);
  EXPECT_FALSE(en.userId);
  useLanguage("ru");
  // A null name is treated like an absent one, and the default follows the language at the time of
  // reading.
  EXPECT_EQ(Profile::fromJson(Json::parse(R"({"name":null})")).name, "Без имени");
  g_unsetenv("LANGUAGE");
}

TEST(Profile, ReadingValues) {
  struct Case {
    const char* json;
    ProfileProtocol protocol;
    int64_t port;
    bool hasExpiry;
  };
  // Names of protocols are matched exactly, so "VMESS" falls back to vless like an unknown one.
  // Port fractions are cut off, 8443.9 to 8443, and 1e30 is held at INT64_MAX. The range is not
  // checked here, so -1 stays.
  const Case cases[] = {
      {R"({"protocol":"tuic","port":443.0})", ProfileProtocol::tuic, 443, false},
      {R"({"protocol":"wireguard","port":8443.9})", ProfileProtocol::vless, 8443, false},
      {R"({"protocol":"VMESS","port":-1})", ProfileProtocol::vless, -1, false},
      {R"({"port":1e30,"expiresAt":"not a date"})", ProfileProtocol::vless, INT64_MAX, false},
      {R"({"expiresAt":"2025-03-01T14:05:00.000"})", ProfileProtocol::vless, 0, true},
  };
  for (const auto& c : cases) {
    const auto p = Profile::fromJson(Json::parse(c.json));
    EXPECT_EQ(p.protocol, c.protocol) << c.json;
    EXPECT_EQ(p.port, c.port) << c.json;
    EXPECT_EQ(p.expiresAt.has_value(), c.hasExpiry) << c.json;
  }
}

TEST(Profile, WrongTypesMakeTheListUnreadable) {
  // A number for "expiresAt" throws, although text that is no date merely gives no expiry. In the
  // last list the valid first element does not save the rest.
  for (const char* text : {"{", "{}", "[1]", R"([{"id":5}])", R"([{"port":"443"}])",
                           R"([{"tlsEnabled":"yes"}])", R"([{"expiresAt":1}])", R"([{}, []])"}) {
    EXPECT_ANY_THROW(Profile::listFromJson(text)) << text;
  }
}

TEST(Profile, BelongsToASubscriptionOnlyWithANonEmptyId) {
  EXPECT_TRUE(sample().belongsToSubscription());
  // An id that is present but empty counts as no subscription, just like an absent one.
  EXPECT_FALSE(sample()
                   .copyWith({.subscriptionId = std::optional<std::string>("")})
                   .belongsToSubscription());
  EXPECT_FALSE(
      sample().copyWith({.subscriptionId = std::optional<std::string>{}}).belongsToSubscription());
}

TEST(ProfileProtocol, NamesAndLabels) {
  EXPECT_STREQ(profileProtocolLabel(ProfileProtocol::hysteria2), "Hysteria2");
  EXPECT_STREQ(profileProtocolLabel(ProfileProtocol::vmess), "VMess");
  for (auto p : kAllProfileProtocols) EXPECT_EQ(profileProtocolFromName(profileProtocolName(p)), p);
}

}  // namespace
}  // namespace zelk
