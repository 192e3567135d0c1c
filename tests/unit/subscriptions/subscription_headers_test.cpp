/*
 * Checks how SubscriptionMeta turns the response headers of a subscription into typed fields, and
 * how those fields survive a trip through JSON. Each test passes name and value pairs through one
 * helper and inspects the result. Bad input mostly costs just the field concerned, which stays
 * unset or keeps its default; an expiry past the end of the date range throws instead. The cases
 * also fix which header wins when several could supply the same field.
 */
#include "core/features/subscriptions/subscription_headers.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/utils/base64.hpp"

namespace zelk {
namespace {

using Json = nlohmann::ordered_json;

SubscriptionMeta read(const HeaderList& headers) {
  return SubscriptionMeta::fromHeaders(headers);
}

TEST(SubscriptionHeaders, Userinfo) {
  const auto m =
      read({{" Subscription-Userinfo ", "  upload=10; download=20; total=0; expire=100  "}});
  // The padding around the header name and value is trimmed, and the name matches in any letter
  // case.
  EXPECT_EQ(m.uploadBytes, 10);
  EXPECT_EQ(m.downloadBytes, 20);
  // A total of 0 counts as no total at all, not as a quota of zero bytes.
  EXPECT_FALSE(m.totalBytes);
  // The header gives seconds and DateTime holds milliseconds, so 100 becomes 100000.
  EXPECT_EQ(m.expiresAt, DateTime::fromMs(100'000));

  // Parts are judged one by one: key case and spaces don't matter, a second equals sign spoils a
  // part, and total=abc is passed over so that total=7 still counts. An expire of 0 means no
  // expiry.
  const auto odd = read({{"subscription-userinfo",
                          "UPLOAD = -5;download=1=2;total=abc;total=7;expire=0;junk;expire=x"}});
  EXPECT_EQ(odd.uploadBytes, -5);
  EXPECT_FALSE(odd.downloadBytes);
  EXPECT_EQ(odd.totalBytes, 7);
  EXPECT_FALSE(odd.expiresAt);
}

TEST(SubscriptionHeaders, ExpireAtTheEdgeOfTime) {
  const auto edge = read({{"subscription-userinfo", "expire=8640000000000"}});
  // 8640000000000 seconds is the largest moment an ECMAScript date can hold. The comparison stops
  // before the day, which depends on the local time zone.
  EXPECT_EQ(toIsoLocal(*edge.expiresAt).substr(0, 11), "+275760-09-");
  // One second more throws, and the valid expire=1 after it does not rescue the header.
  EXPECT_THROW(read({{"subscription-userinfo", "expire=8640000000001; expire=1"}}),
               std::range_error);
  // This number doesn't fit in 64 bits, so it fails as a number and leaves the field unset before
  // any date is built.
  EXPECT_FALSE(read({{"subscription-userinfo", "expire=99999999999999999999"}}).expiresAt);
}

TEST(SubscriptionHeaders, Title) {
  struct Case {
    HeaderList headers;
    std::optional<std::string> title;
  };
  // The cases show the fallback order: an empty profile-title gives way to profile-title-b64, and
  // subscription-name beats the file name in content-disposition. Text that fails to decode as
  // base64 stays as written, prefix included. In filename*, %FF is not valid UTF-8, so the plain
  // filename is used.
  const Case cases[] = {
      {{{"profile-title", "base64:" + base64::encode("Профи")}}, "Профи"},
      {{{"Profile-Title", "BASE64: " + base64::encode("x")}}, "x"},
      {{{"profile-title", "base64:***"}}, "base64:***"},
      {{{"profile-title", ""}, {"profile-title-b64", base64::encode("From b64")}}, "From b64"},
      {{{"subscription-name", "Name"}, {"content-disposition", "attachment; filename=x"}}, "Name"},
      {{{"content-disposition", "attachment; filename*=UTF-8''My%20Sub"}}, "My Sub"},
      {{{"content-disposition", "attachment; filename=\"quoted.txt\""}}, "quoted.txt"},
      {{{"content-disposition", "attachment; filename*=utf-8''%FF; filename=\"plain\""}}, "plain"},
      {{{"content-disposition", "attachment; filename=\"\""}}, std::nullopt},
      {{{"content-disposition", "inline"}}, std::nullopt},
      // A name given twice: the later line wins.
      {{{"profile-title", "first"}, {"PROFILE-TITLE", "second"}}, "second"},
  };
  // The failure message prints the first header's value, so a case needs at least one header.
  for (const auto& c : cases) EXPECT_EQ(read(c.headers).title, c.title) << c.headers[0].second;
}

TEST(SubscriptionHeaders, FlagsAndNumbers) {
  EXPECT_FALSE(read({{"routing-enable", "No"}}).routingEnabled);
  // Routing is on by default, so an unknown word leaves it on; it takes a recognised negative such
  // as No to turn it off.
  EXPECT_TRUE(read({{"routing-enable", "maybe"}}).routingEnabled);
  EXPECT_TRUE(read({{"hide-url", "YES"}}).hideUrl);
  EXPECT_FALSE(read({{"profile-update-interval", "0"}}).updateIntervalHours);
  // The whole value must be a number; the leading 12 is not picked out of 12h.
  EXPECT_FALSE(read({{"profile-update-interval", "12h"}}).updateIntervalHours);
  EXPECT_EQ(read({{"profile-update-interval", "6"}}).updateIntervalHours, 6);
}

TEST(SubscriptionHeaders, LinksRoutingAndTexts) {
  const auto m = read({{"support-url", "https://t.me/x"},
                       {"homepage", "https://home"},
                       {"announce", "base64:" + base64::encode("Hi")},
                       {"profile-description", "plain"},
                       {"routing", "happ://routing/onadd/abc"},
                       {"sort-order", "PING"},
                       {"autorouting", ""}});
  EXPECT_EQ(m.supportUrl, "https://t.me/x");
  EXPECT_EQ(m.webPageUrl, "https://home");
  EXPECT_EQ(m.announce, "Hi");
  EXPECT_EQ(m.description, "plain");
  EXPECT_EQ(m.routing, "happ://routing/onadd/abc");
  EXPECT_EQ(m.sortOrder, "ping");
  EXPECT_FALSE(m.autoroutingUrl);
  // The specific header beats homepage even when homepage comes first.
  EXPECT_EQ(read({{"homepage", "h"}, {"profile-web-page-url", "w"}}).webPageUrl, "w");
}

TEST(SubscriptionHeaders, BannerAndPerAppProxy) {
  // Without text there is no banner, whatever the other banner headers say.
  EXPECT_FALSE(read({{"banner-text", ""}, {"banner-button-url", "u"}}).banner);
  const auto banner = read({{"banner-text", "base64:" + base64::encode("Sale")},
                            {"banner-button-text", ""},
                            {"banner-bg-color", "#fff"}})
                          .banner;
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->text, "Sale");
  // An empty button text is kept as an empty string, while the missing URL stays unset.
  EXPECT_EQ(banner->buttonText, "");
  EXPECT_FALSE(banner->buttonUrl);
  EXPECT_EQ(banner->backgroundColor, "#fff");

  EXPECT_FALSE(read({}).perAppProxy);
  // A list alone is enough to enable the hint in include mode. Items are trimmed of spaces and
  // tabs, and empty ones are dropped.
  const auto hint = read({{"per-app-proxy-list", "org.a, org.b ,\t org.c,,"}}).perAppProxy;
  ASSERT_TRUE(hint);
  EXPECT_TRUE(hint->enabled);
  EXPECT_EQ(hint->mode, "include");
  EXPECT_EQ(hint->packages, (std::vector<std::string>{"org.a", "org.b", "org.c"}));
  // Both headers are empty, yet their presence creates a hint: disabled, with the default mode.
  const auto off = read({{"per-app-proxy-enable", ""}, {"per-app-proxy-mode", ""}}).perAppProxy;
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(off->mode, "include");
  EXPECT_EQ(
      read({{"per-app-proxy-enable", "true"}, {"per-app-proxy-mode", "Exclude"}}).perAppProxy->mode,
      "exclude");
}

TEST(SubscriptionHeaders, JsonRoundTripAndKeyOrder) {
  const auto m =
      read({{"profile-title", "T"},
            {"subscription-userinfo", "upload=1; download=2; total=3; expire=1700000000"},
            {"banner-text", "B"},
            {"per-app-proxy-list", "a"},
            {"routing-enable", "0"}});
  const Json json = m.toJson();
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // Unset fields such as description still get a key, and the order is fixed. The ordered JSON
  // type is what makes the order visible here.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "title", "description", "updateIntervalHours", "expiresAt", "uploadBytes",
                      "downloadBytes", "totalBytes", "supportUrl", "supportEmail", "webPageUrl",
                      "announce", "announceUrl", "banner", "routing", "routingEnabled",
                      "autoroutingUrl", "sortOrder", "hideUrl", "perAppProxy"}));
  EXPECT_EQ(SubscriptionMeta::fromJson(json), m);
  const auto defaults = SubscriptionMeta::fromJson(Json::parse(R"({"totalBytes":5.9})"));
  EXPECT_TRUE(defaults.routingEnabled);
  // A fractional number is cut, not rounded: 5.9 gives 5.
  EXPECT_EQ(defaults.totalBytes, 5);
}

}  // namespace
}  // namespace zelk
