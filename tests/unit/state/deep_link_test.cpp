// What an incoming link asks for, and what its confirmation may say of it.
#include "core/state/deep_link.hpp"

#include <gtest/gtest.h>

namespace zelk {
namespace {

using Kind = DeepLink::Kind;

TEST(DeepLinkTest, ClassifiesByOwnSchemeHostAndConnectLinks) {
  // The app's own schemes match in any case, and the url parameter is percent-decoded into the
  // text to import. If it is missing or empty, the result equals a default DeepLink. An https link
  // counts when its host is the connect host, in any case, and something follows "/to/"; it is
  // then kept whole, query included.
  const struct {
    const char* link;
    DeepLink expected;
  } cases[] = {
      {"zelk://signin", {Kind::signIn, ""}},
      {"VAZEZID://signin?x=1", {Kind::signIn, ""}},
      {"zelk://import?url=https%3A%2F%2Fsub.example%2Fs%2Fabc",
       {Kind::import, "https://sub.example/s/abc"}},
      {"vazezid://add?url=vless%3A%2F%2Fid%40h.example%3A443",
       {Kind::import, "vless://id@h.example:443"}},
      {"zelk://import?url=", {}},
      {"zelk://import", {}},
      {"zelk://import?other=1", {}},
      {"https://connect.example/to/abc", {Kind::import, "https://connect.example/to/abc"}},
      {"https://CONNECT.example/to/abc?x=1", {Kind::import, "https://CONNECT.example/to/abc?x=1"}},
      {"https://connect.example/to", {}},
      {"https://connect.example/to/", {}},
      {"https://connect.example/from/abc", {}},
      {"https://other.example/to/abc", {}},
      {"not a link", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classifyDeepLink(c.link, "connect.example"), c.expected) << c.link;
  }
}

TEST(DeepLinkTest, RefusesOversizedLinksUnread) {
  // The parameter alone is as long as the limit, so the prefix pushes the link over it.
  const std::string huge = "zelk://import?url=" + std::string(kMaxDeepLinkBytes, 'a');
  EXPECT_EQ(classifyDeepLink(huge, "connect.example").kind, Kind::ignore);
  EXPECT_FALSE(looksLikeLink(huge));
}

TEST(DeepLinkTest, LaunchArgumentsCountOnlyWhenTheyHaveAScheme) {
  EXPECT_TRUE(looksLikeLink("zelk://signin"));
  EXPECT_TRUE(looksLikeLink("https://connect.example/to/x"));
  EXPECT_FALSE(looksLikeLink("--verbose"));
  EXPECT_FALSE(looksLikeLink("/home/user/file"));
  // It has a scheme, but the bracket of the IPv6 host is never closed, so it does not parse as a
  // link.
  EXPECT_FALSE(looksLikeLink("http://[::1/"));
}

TEST(DeepLinkTest, PreviewNamesHostAndProtocolButNeverTheSecret) {
  const auto sub = describeImport("https://sub.example/s/secret-token");
  // A web address is previewed as a subscription. Only its host is expected here, not the path
  // that holds the token.
  EXPECT_TRUE(sub.subscription);
  EXPECT_EQ(sub.host, "sub.example");

  // Two keys separated by a line break: the protocol and host come from the first, while the count
  // covers both.
  const auto key = describeImport(
      "vless://b831381d-6324-4d53-ad4f-8cda48b30811@a.example:443?security=tls#A\n"
      "trojan://password@b.example:443#B");
  EXPECT_FALSE(key.subscription);
  EXPECT_EQ(key.protocol, "VLESS");
  EXPECT_EQ(key.host, "a.example");
  EXPECT_EQ(key.keys, 2u);

  // Text with neither an address nor a key still returns a preview, with a count of zero.
  const auto nothing = describeImport("hello");
  EXPECT_FALSE(nothing.subscription);
  EXPECT_EQ(nothing.keys, 0u);
}

TEST(DeepLinkTest, PreviewShowsTheSchemeAndTheAsciiFormOfAUnicodeHost) {
  // asciiHost stays empty when the shown name is plain ASCII already, so a filled one marks a name
  // with other letters. Both spellings of the same host must give the same pair, which means the
  // conversion works in either direction.
  const struct {
    const char* candidate;
    const char* scheme;
    bool unencrypted;
    const char* host;
    const char* asciiHost;
  } cases[] = {
      {"https://sub.example/s/t", "https", false, "sub.example", ""},
      {"http://sub.example/s/t", "http", true, "sub.example", ""},
      {"https://пример.рф/s/t", "https", false, "пример.рф", "xn--e1afmkfd.xn--p1ai"},
      // Written in its ASCII form, the name is still shown as it reads.
      {"https://xn--e1afmkfd.xn--p1ai/s/t", "https", false, "пример.рф", "xn--e1afmkfd.xn--p1ai"},
      // A Cyrillic "а" in an otherwise Latin name.
      {"vless://b831381d-6324-4d53-ad4f-8cda48b30811@аpple.com:443?security=tls#A", "vless", false,
       "аpple.com", "xn--pple-43d.com"},
  };
  for (const auto& c : cases) {
    const auto preview = describeImport(c.candidate);
    EXPECT_EQ(preview.scheme, c.scheme) << c.candidate;
    // Of these cases only the http address counts as unencrypted.
    EXPECT_EQ(preview.unencrypted, c.unencrypted) << c.candidate;
    EXPECT_EQ(preview.host, c.host) << c.candidate;
    EXPECT_EQ(preview.asciiHost, c.asciiHost) << c.candidate;
  }
}

}  // namespace
}  // namespace zelk
