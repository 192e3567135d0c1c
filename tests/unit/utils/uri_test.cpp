/*
 * Checks the URI helpers: parse splits a text into its parts, the decoders undo percent-encoding,
 * and queryParameters splits and decodes a query. Failure shows in two ways: parse,
 * decodeComponent and queryParameters give no value, while decodeComponentStrict throws
 * UriFormatError.
 */
#include "core/utils/uri.hpp"

#include <gtest/gtest.h>

namespace zelk::uri {
namespace {

TEST(Uri, Components) {
  // An absent port, query or fragment is an empty optional, while absent user info is empty text.
  struct Case {
    const char* text;
    const char* scheme;
    const char* userInfo;
    const char* host;
    // Wide enough for 99999999999, so a caller that needs a usable port must check the limit of
    // 65535 itself.
    std::optional<int64_t> port;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
  };
  const Case cases[] = {
      {"vless://u@Ex.Ample.COM:443?a=1#n", "vless", "u", "ex.ample.com", 443, "a=1", "n"},
      // The user info ends at the last "@" and stays encoded.
      {"ss://a%40b@c:d@h:1", "ss", "a%40b@c:d", "h", 1, {}, {}},
      // IPv6 literals lose their brackets and keep their case.
      {"vless://u@[2001:DB8::1]:8443/p", "vless", "u", "2001:DB8::1", 8443, {}, {}},
      {"http://[::1]", "http", "", "::1", {}, {}, {}},
      // An empty port is no port; big numbers are still ports here.
      {"hysteria2://p@h:/", "hysteria2", "p", "h", {}, {}, {}},
      {"trojan://p@h:99999999999", "trojan", "p", "h", 99999999999, {}, {}},
      // Names as real lists write them: raw spaces, "|", emoji, a second "#".
      {"ss://x@h:1#DE | Frankfurt \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA 1#2",
       "ss",
       "x",
       "h",
       1,
       {},
       "DE | Frankfurt \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA 1#2"},
      {"HTTPS://Host.example/path?q", "HTTPS", "", "host.example", {}, "q", {}},
  };
  for (const auto& c : cases) {
    const auto u = parse(c.text);
    ASSERT_TRUE(u) << c.text;
    EXPECT_EQ(u->scheme, c.scheme) << c.text;
    EXPECT_EQ(u->userInfo, c.userInfo) << c.text;
    EXPECT_EQ(u->host, c.host) << c.text;
    EXPECT_EQ(u->port, c.port) << c.text;
    EXPECT_EQ(u->query, c.query) << c.text;
    EXPECT_EQ(u->fragment, c.fragment) << c.text;
  }
}

TEST(Uri, Unparsable) {
  // Each text breaks one rule, in this order: a letter in the port, a port range, a port past 64
  // bits, a negative port, bad IPv6 digits, no closing bracket, text after the bracket, a scheme
  // starting with a digit, a space in the scheme, and a second colon in a host without brackets.
  for (const char* text :
       {"vless://u@h:44a3", "hysteria2://p@h:443,5000-6000/", "vless://u@h:99999999999999999999",
        "vless://u@h:-1", "vless://u@[zz::1]:443", "vless://u@[::1", "vless://u@[::1]x",
        "1http://h", "a b://h", "vless://u@a:b:443"}) {
    EXPECT_FALSE(parse(text)) << text;
  }
}

TEST(Uri, ReferencesWithoutScheme) {
  const auto u = parse("//host/p");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "");
  EXPECT_EQ(u->host, "host");
  // A text without "//" still parses, so a result alone does not prove that there is a host.
  EXPECT_FALSE(parse("invalid.bs")->hasAuthority);
}

TEST(Uri, LenientDecoding) {
  EXPECT_EQ(decodeComponent("Speed 50%"), "Speed 50%");
  EXPECT_EQ(decodeComponent("a%2"), "a%2");
  // A percent sign without two hex digits stays as text while %41 beside it becomes A. The plus
  // sign turns into a space only when the second argument is true.
  EXPECT_EQ(decodeComponent("%zz%41+b"), "%zzA+b");
  EXPECT_EQ(decodeComponent("a+b", true), "a b");
  EXPECT_EQ(decodeComponent("%D0%9F"), "П");
  // The decoded bytes must be UTF-8: FF never is, and D0 lacks its second byte.
  EXPECT_FALSE(decodeComponent("%FF"));
  EXPECT_FALSE(decodeComponent("%D0"));
}

TEST(Uri, StrictDecoding) {
  EXPECT_EQ(decodeComponentStrict("vless%3A%2F%2Fu%40h%3A1+x"), "vless://u@h:1+x");
  for (const char* bad : {"50%", "%4", "%zz", "%FF"}) {
    EXPECT_THROW(decodeComponentStrict(bad), UriFormatError) << bad;
  }
}

TEST(Uri, QueryParametersKeepEveryValue) {
  // The empty piece between the two "&" is skipped, but "=v" is kept under an empty name. Only the
  // first "=" splits, so c gets "d=e".
  const auto q = queryParameters("b=1&&a=x%20y&b=2+3&flag&=v&c=d=e");
  ASSERT_TRUE(q);
  const QueryParameters expected{
      {"b", {"1", "2+3"}}, {"a", {"x y"}}, {"flag", {""}}, {"", {"v"}}, {"c", {"d=e"}}};
  EXPECT_EQ(*q, expected);
  EXPECT_EQ(*firstValue(*q, "b"), "1");
  EXPECT_EQ(firstValue(*q, "zz"), nullptr);
  // One value that is not UTF-8 refuses the whole query.
  EXPECT_FALSE(queryParameters("a=%C3"));
}

}  // namespace
}  // namespace zelk::uri
