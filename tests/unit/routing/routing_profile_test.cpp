/*
 * Checks how a routing profile is decoded from header text and from JSON, and how it is written
 * back. Header tests build several spellings of one JSON text with the small encoders at the top,
 * pass each to parseHeader and compare the result with what fromJson gives for the plain text. The
 * JSON table pairs each input with a lambda that looks at just the fields the input is about. The
 * corpus test repeats the header comparison over rows of a table file.
 */
#include "core/features/routing/routing_profile.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "unit/xray/corpus_tsv.hpp"

namespace zelk {
namespace {

using nlohmann::ordered_json;

// GLib allocates the encoded string, so it is copied into a std::string and then released with
// g_free. The size is passed explicitly, so the text needs no terminator.
std::string base64(const std::string& text) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

// Turns standard Base64 into the URL alphabet and drops the padding, so a decoder has to restore
// both: "Pj4+" becomes "Pj4-", and "e30=" becomes "e30". The argument is a copy and is edited in
// place.
std::string urlSafeUnpadded(std::string b64) {
  for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return b64;
}

std::string percentEncode(const std::string& text) {
  // With no extra characters allowed, "+", "/" and "=" become %2B, %2F and %3D. FALSE escapes
  // non-ASCII bytes as well.
  gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string out(escaped);
  g_free(escaped);
  return out;
}

// Parsing throws on malformed text, so a typing slip in a test case fails the test instead of
// yielding a default profile.
RoutingProfile fromText(const char* json) {
  return RoutingProfile::fromJson(ordered_json::parse(json));
}

TEST(RoutingProfileHeader, EveryHeaderFormGivesTheSameProfile) {
  // "+" and "/" in the Base64 must survive the link form's decoding.
  const std::string json =
      R"({"Name":"Мой","DirectSites":["domain:ru"],"ProxyIp":"1.2.3.0/24","Pad":">>>???"})";
  const std::string b64 = base64(json);
  // Among three equal bytes in a row, one is the third of its Base64 group whatever the alignment.
  // The low six bits of ">" are 62, which is "+", and those of "?" are 63, which is "/". The check
  // keeps this true if the JSON above is edited.
  ASSERT_NE(b64.find_first_of("+/"), std::string::npos);
  const RoutingProfile expected = fromText(json.c_str());
  // Covers plain JSON, surrounding whitespace, the prefix in either case, bare Base64, the
  // URL-safe form, a line break after ten characters, and links whose payload is escaped,
  // unescaped or prefixed itself.
  const std::string forms[] = {
      json,
      "  " + json + "\n",
      "base64:" + b64,
      "BASE64:" + b64,
      b64,
      urlSafeUnpadded(b64),
      b64.substr(0, 10) + "\n" + b64.substr(10),
      "happ://routing/add/" + percentEncode(b64),
      "INCY://Routing/OnAdd/" + b64,
      "happ://routing/onadd/" + percentEncode("base64:" + b64),
  };
  for (const auto& form : forms) {
    const auto profile = RoutingProfile::parseHeader(form);
    // Must be an ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(profile) << form;
    EXPECT_EQ(*profile, expected) << form;
  }
  // The expected profile comes from fromJson too, so one literal value shows that the fields were
  // really read and are not just equal defaults.
  EXPECT_EQ(expected.name, "Мой");
}

TEST(RoutingProfileHeader, TextsThatCarryNoProfile) {
  // Each text breaks at a different stage: nothing to decode, valid JSON that is not an object, a
  // link without a payload, a bad percent escape, a lone UTF-8 lead byte (%C3), a scheme that
  // starts with a digit, or text after a line break. The Base64 of the five bytes in the truncated
  // object already ends in one "=", so the added one is surplus padding.
  const std::string forms[] = {
      "",
      "  \n ",
      base64("[1,2]"),
      "[1,2]",
      base64("plain text"),
      "plain text",
      "happ://routing/off",
      "happ://routing/add/",
      "happ://routing/add/%zz" + base64("{}"),
      "happ://routing/add/" + percentEncode(base64("{}")) + "%C3",
      "1happ://routing/add/" + base64("{}"),
      "happ://routing/add/" + base64("{}") + "\nx",
      "{not json",
      base64("{\"a\":") + "=",
      "\"string\"",
  };
  for (const auto& form : forms) EXPECT_FALSE(RoutingProfile::parseHeader(form)) << form;
}

TEST(RoutingProfileJson, ReadsTheFieldsAsPublishersWriteThem) {
  struct Case {
    const char* json;
    std::function<void(const RoutingProfile&)> check;
  };
  using V = std::vector<std::string>;
  // Some rows check absence or fallback in one line. A null GlobalProxy gives way to the lowercase
  // key, and a DoH domain without an IP yields no DNS. LastUpdated counts whole seconds:
  // 1700000000, as number or text, becomes 1700000000000 ms, while a fraction, zero, a negative, a
  // word or a value too large gives no date.
  const Case cases[] = {
      {R"({})",
       [](const RoutingProfile& p) {
         EXPECT_EQ(p.name, "Routing");
         EXPECT_TRUE(p.globalProxy);
         EXPECT_EQ(p.routeOrder, (V{"block", "proxy", "direct"}));
         EXPECT_EQ(p.domainStrategy, "AsIs");
         EXPECT_FALSE(p.resolvesForIpRules());
         EXPECT_FALSE(p.lastUpdated || p.remoteDns || p.domesticDns);
       }},
      {R"({"RouteOrder":"Direct, Proxy"})",
       [](const RoutingProfile& p) {
         // Names are lowercased, and a partial order stays partial: "block" is not added.
         EXPECT_EQ(p.routeOrder, (V{"direct", "proxy"}));
       }},
      {R"({"RouteOrder":"proxy--block\tproxy"})",
       [](const RoutingProfile& p) {
         // Dashes and tabs separate as well, a run of them counts as one, and a repeated name is
         // kept.
         EXPECT_EQ(p.routeOrder, (V{"proxy", "block", "proxy"}));
       }},
      {R"({"RouteOrder":""})",
       [](const RoutingProfile& p) {
         EXPECT_EQ(p.routeOrder, (V{"block", "proxy", "direct"}));
       }},
      {R"({"RouteOrder":"foo"})",
       [](const RoutingProfile& p) {
         // Text without a known name falls back to the default order, just as empty text does.
         EXPECT_EQ(p.routeOrder, (V{"block", "proxy", "direct"}));
       }},
      {R"({"GlobalProxy":false})", [](const RoutingProfile& p) { EXPECT_FALSE(p.globalProxy); }},
      {R"({"GlobalProxy":"YES"})", [](const RoutingProfile& p) { EXPECT_TRUE(p.globalProxy); }},
      {R"({"GlobalProxy":0})", [](const RoutingProfile& p) { EXPECT_FALSE(p.globalProxy); }},
      {R"({"GlobalProxy":null,"globalproxy":"no"})",
       [](const RoutingProfile& p) { EXPECT_FALSE(p.globalProxy); }},
      {R"({"name":"lower","directsites":["a.com"]})",
       [](const RoutingProfile& p) {
         EXPECT_EQ(p.name, "lower");
         // The lowercase spelling is accepted for the name but not for this list.
         EXPECT_TRUE(p.directSites.empty());
       }},
      {R"({"DirectSites":" a.com ,b.com\n# c.com\n\n d.com,,a.com"})",
       [](const RoutingProfile& p) {
         // Commas and line breaks both split. Items are trimmed, blanks and "#" lines are dropped,
         // and the second "a.com" stays.
         EXPECT_EQ(p.directSites, (V{"a.com", "b.com", "d.com", "a.com"}));
       }},
      {R"({"DirectIp":null,"BlockSites":[" x ", "#y", "", 5],"ProxyIp":42})",
       [](const RoutingProfile& p) {
         EXPECT_TRUE(p.directIp.empty());
         // Array elements are trimmed and filtered like split text, and the number 5 becomes "5".
         // A lone scalar, as in ProxyIp, becomes a list of one.
         EXPECT_EQ(p.blockSites, (V{"x", "5"}));
         EXPECT_EQ(p.proxyIp, (V{"42"}));
       }},
      {R"({"RemoteDNSType":"DoH","RemoteDNSDomain":"https://d/q","RemoteDNSIP":"8.8.8.8",
          "DomesticDNSType":"DoU","DomesticDNSDomain":"https://x","DomesticDNSIP":"77.88.8.8"})",
       [](const RoutingProfile& p) {
         // A failed ASSERT leaves the lambda here, before the optionals are dereferenced.
         ASSERT_TRUE(p.remoteDns && p.domesticDns);
         EXPECT_EQ(*p.remoteDns, (RoutingDns{"8.8.8.8", "https://d/q"}));
         EXPECT_TRUE(p.remoteDns->isDoh());
         // The type is DoU, so the domain given in the JSON is discarded.
         EXPECT_EQ(*p.domesticDns, (RoutingDns{"77.88.8.8", std::nullopt}));
       }},
      {R"({"RemoteDNSType":"DoH","RemoteDNSDomain":"https://d/q"})",
       [](const RoutingProfile& p) { EXPECT_FALSE(p.remoteDns); }},
      {R"({"LastUpdated":"1700000000"})",
       [](const RoutingProfile& p) { EXPECT_EQ(p.lastUpdated, DateTime::fromMs(1700000000000)); }},
      {R"({"LastUpdated":1700000000})",
       [](const RoutingProfile& p) { EXPECT_EQ(p.lastUpdated, DateTime::fromMs(1700000000000)); }},
      {R"({"LastUpdated":1700000000.5})",
       [](const RoutingProfile& p) { EXPECT_FALSE(p.lastUpdated); }},
      {R"({"LastUpdated":"0"})", [](const RoutingProfile& p) { EXPECT_FALSE(p.lastUpdated); }},
      {R"({"LastUpdated":"-5"})", [](const RoutingProfile& p) { EXPECT_FALSE(p.lastUpdated); }},
      {R"({"LastUpdated":"abc"})", [](const RoutingProfile& p) { EXPECT_FALSE(p.lastUpdated); }},
      {R"({"LastUpdated":"99999999999999999"})",
       [](const RoutingProfile& p) { EXPECT_FALSE(p.lastUpdated); }},
      {R"({"DnsHosts":{"a":["1.2.3.4","5.6.7.8"],"b":"9.9.9.9","c":null,"d":[],"e":[null],"f":7}})",
       [](const RoutingProfile& p) {
         // An array contributes its first element and a number turns into text. Null, an empty
         // array and an array holding null leave no entry, and the order of the keys is kept.
         const std::vector<std::pair<std::string, std::string>> hosts = {
             {"a", "1.2.3.4"}, {"b", "9.9.9.9"}, {"f", "7"}};
         EXPECT_EQ(p.hosts, hosts);
       }},
      {R"({"DomainStrategy":"ipifnonmatch"})",
       [](const RoutingProfile& p) { EXPECT_TRUE(p.resolvesForIpRules()); }},
      {R"({"DomainStrategy":"ASIS"})",
       [](const RoutingProfile& p) { EXPECT_FALSE(p.resolvesForIpRules()); }},
  };
  for (const auto& c : cases) {
    // The checks run inside lambdas, so the trace is what ties a failure to its JSON.
    SCOPED_TRACE(c.json);
    c.check(fromText(c.json));
  }
}

TEST(RoutingProfileJson, AnyShapeOfJsonReadsWithoutThrowing) {
  for (const char* json :
       {"null", "[]", "5", R"("x")", R"({"Name":{"a":[1]},"DnsHosts":[1],"DirectSites":{}})"}) {
    EXPECT_NO_THROW(RoutingProfile::fromJson(ordered_json::parse(json))) << json;
  }
  // A name that is not text is kept as its compact JSON.
  EXPECT_EQ(fromText(R"({"Name":{"a":[1]}})").name, R"({"a":[1]})");
}

TEST(RoutingProfileBuiltIn, RussianSitesDirect) {
  const RoutingProfile& p = RoutingProfile::ruDirect();
  EXPECT_EQ(p.name, "Рунет напрямую");
  // Count, first and last entry pin the list without repeating it; a change in the middle that
  // keeps the count goes unnoticed here.
  EXPECT_EQ(p.directSites.size(), 8u);
  EXPECT_EQ(p.directSites.front(), "geosite:category-ru");
  EXPECT_EQ(p.directSites.back(), "domain:kz");
  EXPECT_EQ(p.directIp, std::vector<std::string>{"geoip:ru"});
  EXPECT_EQ(p.remoteDns, (RoutingDns{"1.1.1.1", std::nullopt}));
  EXPECT_EQ(p.domesticDns, (RoutingDns{"77.88.8.8", std::nullopt}));
  EXPECT_TRUE(p.resolvesForIpRules());
  EXPECT_TRUE(p.globalProxy);
}

TEST(RoutingProfileJson, WritesFieldsInOrderWithIsoDates) {
  RoutingProfile p =
      fromText(R"({"Name":"n","LastUpdated":1,"RemoteDNSIP":"1.1.1.1","DnsHosts":{"h":"a"}})");
  const ordered_json json = p.toJson();
  std::vector<std::string> keys;
  // ordered_json iterates in insertion order, whereas plain nlohmann::json would sort the keys and
  // hide a wrong order.
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "lastUpdated", "globalProxy", "directSites",
                                            "directIp", "proxySites", "proxyIp", "blockSites",
                                            "blockIp", "routeOrder", "domainStrategy", "remoteDns",
                                            "domesticDns", "hosts"}));
  // LastUpdated 1 is one second, hence 1000 ms. The text depends on the machine's time zone, so it
  // is computed here and not written out.
  EXPECT_EQ(json["lastUpdated"], toIsoLocal(DateTime::fromMs(1000)));
  // An absent domain is written as null and its key is not left out; the same holds for a whole
  // absent DNS entry below.
  EXPECT_EQ(json["remoteDns"].dump(), R"({"ip":"1.1.1.1","domain":null})");
  EXPECT_TRUE(json["domesticDns"].is_null());
  EXPECT_EQ(json["hosts"].dump(), R"({"h":"a"})");
}

// Routing values published by others: each row whose decoded form is a JSON
// object gives the profile of that object; the rest give none. A payload
// without a scheme ("://routing/...") is not a link we accept.
TEST(RoutingProfileCorpus, PublishedHeadersDecodeAsTheirSourcesSay) {
  const auto rows = test::readCorpusTable("routing.tsv");
  ASSERT_TRUE(rows) << "corpus missing";
  for (const auto& row : *rows) {
    const std::string& value = row.at("value");
    const std::string& decoded = row.at("decoded_json");
    SCOPED_TRACE(value.substr(0, 80));
    const auto profile = RoutingProfile::parseHeader(value);
    const bool carries = decoded.starts_with("{") && !value.starts_with("://");
    // Stops at a mismatch, because the profile is dereferenced below whenever the row carries one.
    ASSERT_EQ(profile.has_value(), carries);
    if (carries) {
      EXPECT_EQ(*profile, RoutingProfile::fromJson(ordered_json::parse(decoded)));
    }
  }
}

}  // namespace
}  // namespace zelk
