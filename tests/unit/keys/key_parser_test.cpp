/*
 * Feeds texts as a user might paste them to the key parser and checks the type and the value it
 * returns. A key is recognised by its scheme; a link of another client is unwrapped, its escapes
 * are decoded, and what was inside is classified in turn. Text that fits nothing is not an error:
 * it comes back as unknown, trimmed but otherwise unchanged. Only broken escapes inside a wrapper
 * throw, and the depth of wrapping is limited.
 */
#include "core/features/keys/key_parser.hpp"

#include <gtest/gtest.h>

#include "core/utils/uri.hpp"

namespace zelk {
namespace {

TEST(KeyParser, Classifies) {
  struct Case {
    const char* text;
    KeyType type;
    const char* value;
  };
  // Each layer of wrapping removes one layer of escaping: in the nested case "%253A" becomes "%3A"
  // after the outer link and ":" after the inner one. A "+" stays a plus and is not turned into a
  // space. In the "url" form an escaped "&" belongs to the inner address, so "%26b" ends up as
  // "&b" there.
  const Case cases[] = {
      {"", KeyType::unknown, ""},
      {" \n\xEF\xBB\xBF ", KeyType::unknown, ""},
      {"  vless://u@h:1#x  ", KeyType::vless, "vless://u@h:1#x"},
      {"hysteria2://p@h:1", KeyType::hysteria2, "hysteria2://p@h:1"},
      {"hy2://p@h:1", KeyType::hy2, "hy2://p@h:1"},
      {"trojan://p@h:1", KeyType::trojan, "trojan://p@h:1"},
      {"tuic://u:p@h:1", KeyType::tuic, "tuic://u:p@h:1"},
      {"ss://x@h:1", KeyType::shadowsocks, "ss://x@h:1"},
      {"vmess://e30=", KeyType::vmess, "vmess://e30="},
      // Several lines: the whole text is the value.
      {"vless://a@h:1\nvless://b@h:1", KeyType::vless, "vless://a@h:1\nvless://b@h:1"},
      // Schemes are case-sensitive.
      {"VLESS://u@h:1", KeyType::unknown, "VLESS://u@h:1"},
      {"https://sub.example/u/abc", KeyType::subscription, "https://sub.example/u/abc"},
      {"HTTP://sub.example", KeyType::subscription, "HTTP://sub.example"},
      {"https://a.example\nhttps://b.example", KeyType::unknown,
       "https://a.example\nhttps://b.example"},
      {"https:///path-only", KeyType::unknown, "https:///path-only"},
      {"ftp://h.example", KeyType::unknown, "ftp://h.example"},
      {"anytls://u@[2409:8a71::615]:8964", KeyType::unknown, "anytls://u@[2409:8a71::615]:8964"},
      // Other clients' links.
      {"happ://add/vless%3A%2F%2Fu%40h%3A443%23My%20srv", KeyType::vless, "vless://u@h:443#My srv"},
      {"streisand://import/https%3A%2F%2Fsub.example%2Fx", KeyType::subscription,
       "https://sub.example/x"},
      // The path form takes scheme letters and "-" only, so these two clients
      // are understood through "url" alone.
      {"v2raytun://import/https%3A%2F%2Fsub.example%2Fx", KeyType::unknown,
       "v2raytun://import/https%3A%2F%2Fsub.example%2Fx"},
      {"v2rayng://install-config?url=trojan%3A%2F%2Fp%40h%3A1", KeyType::trojan, "trojan://p@h:1"},
      {"hiddify://import?url=https%3A%2F%2Fsub.example%2Fs%3Fa%3D1%26b%3D2", KeyType::subscription,
       "https://sub.example/s?a=1&b=2"},
      {"HIDDIFY://import?url=ss%3A%2F%2Fx%40h%3A1", KeyType::shadowsocks, "ss://x@h:1"},
      {"HIDDIFY://install-config/ss%3A%2F%2Fx", KeyType::unknown,
       "HIDDIFY://install-config/ss%3A%2F%2Fx"},
      {"sing-box://install-config/hy2://p@h:1+x", KeyType::hy2, "hy2://p@h:1+x"},
      // A wrapper around a wrapper.
      {"incy://add/happ%3A%2F%2Fadd%2Ftrojan%253A%252F%252Fp%2540h%253A1", KeyType::trojan,
       "trojan://p@h:1"},
      // Known wrapper scheme, nothing inside: an ordinary unknown text.
      {"happ://routing/onadd/abc", KeyType::unknown, "happ://routing/onadd/abc"},
      {"happ://add/", KeyType::unknown, "happ://add/"},
      {"Happ://add/vless%3A%2F%2Fu%40h%3A1", KeyType::unknown,
       "Happ://add/vless%3A%2F%2Fu%40h%3A1"},
      {"vless%3A%2F%2Fu%40h%3A1", KeyType::unknown, "vless%3A%2F%2Fu%40h%3A1"},
  };
  for (const auto& c : cases) {
    const ParsedKey key = KeyParser::parse(c.text);
    EXPECT_EQ(key.type, c.type) << c.text << " -> " << keyTypeName(key.type);
    EXPECT_EQ(key.value, c.value) << c.text;
  }
}

TEST(KeyParser, MalformedEscapesInsideAWrapperRaise) {
  // The escapes fail in two ways. A lone "%" and "%zz" are not two hex digits; C3 28 and FF are
  // proper escapes but not UTF-8, as C3 must be followed by a byte from 80 to BF and FF never
  // occurs.
  for (const char* text : {"happ://add/vless%3A%2F%2Fu%40h%3A1%", "streisand://import/%zz",
                           "happ://add/%C3%28", "hiddify://import?url=%FF"}) {
    EXPECT_THROW(KeyParser::parse(text), uri::UriFormatError) << text;
  }
  // Outside a wrapper a lone "%" is just a character.
  EXPECT_EQ(KeyParser::parse("https://h.example/50%").type, KeyType::subscription);
}

TEST(KeyParser, DeepWrappingStopsInsteadOfRecursingForever) {
  std::string text;
  // The innermost text is a valid key, so the answer unknown can come only from the limit on
  // depth. With one nested call per layer, 20000 layers could exhaust the stack.
  for (int i = 0; i < 20000; ++i) text += "happ://add/";
  text += "vless://u@h:1";
  EXPECT_EQ(KeyParser::parse(text).type, KeyType::unknown);
  // The limit must still leave room for links that are wrapped twice.
  EXPECT_EQ(KeyParser::parse("happ://add/happ://add/vless://u@h:1").type, KeyType::vless);
}

}  // namespace
}  // namespace zelk
