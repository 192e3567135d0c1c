/*
 * Feeds single links and whole subscription bodies to ProfileFactory::fromAllKeys and checks the
 * profiles that come out. Input that cannot be used gives an empty list, not an exception, so the
 * tests mostly compare list sizes and then fields. Ids are built from the parts of a link, which
 * is why origin and duplicates are checked through them. Names missing from a link come from L10n,
 * so the fixture sets the language before each test.
 */
#include "core/features/profiles/profile_factory.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include "core/l10n/l10n.hpp"
#include "core/utils/base64.hpp"

namespace zelk {
namespace {

const std::string kDeFlag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";

std::string unpadded(std::string s) {
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// Takes standard Base64 and gives the URL alphabet without padding, the form often found inside
// links.
std::string urlSafe(std::string s) {
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return unpadded(s);
}

struct FactoryTest : ::testing::Test {
  void SetUp() override { useLanguage("en"); }
  void TearDown() override { g_unsetenv("LANGUAGE"); }
  static void useLanguage(const char* code) {
    g_setenv("LANGUAGE", code, TRUE);
    // LANGUAGE must be set before the singleton is reset and resolves again, since resolve() takes
    // the language from it. The fixture opens no store, so no saved choice is involved.
    L10n::instance().resetForTests();
    L10n::instance().resolve();
  }
};

struct LinkCase {
  std::string link;
  std::string id;
  std::string name;
  std::string host;
  int64_t port;
  // Empty optional and empty string differ: a link without a user part gives nullopt, a VMess
  // object without "id" gives "".
  std::optional<std::string> userId;
};

TEST_F(FactoryTest, OneLinkMakesOneProfile) {
  // The password holds a colon itself, so the method must end at the first one.
  const std::string ssCredentials = base64::encode("aes-128-gcm:pa:ss");
  const std::string vmessWs = base64::encode(
      R"({"add":"Vm.Example","port":"443","id":"uuid-1","net":"ws","tls":"tls","ps":"Name"})");
  // An id is "k", protocol, host, port, user and the parameters sorted by key, joined with "-",
  // and other characters also turn into "-". In the first row "sni=a&security=reality" becomes
  // "security-reality-sni-a". Missing parts stay as empty places, so a link with neither user nor
  // parameters ends in "443--". For Shadowsocks the id holds the method but not the password or
  // plugin, so the SIP002 and legacy forms of one server share an id.
  const LinkCase cases[] = {
      {"  vless://u@Ex.AMPLE.com:443?sni=a&security=reality#My%20server  ",
       "k-vless-ex-ample-com-443-u-security-reality-sni-a", "My server", "ex.ample.com", 443, "u"},
      // Reality over XHTTP to an IPv6 literal.
      {"vless://id-1@[2001:DB8::20]:443?type=xhttp&security=reality&pbk=K&sid=ab#v6",
       "k-vless-2001-DB8--20-443-id-1-pbk-K-security-reality-sid-ab-type-xhttp", "v6",
       "2001:DB8::20", 443, "id-1"},
      // gRPC without a name gets the default name.
      {"vless://u@g.example:443?type=grpc&serviceName=svc&mode=multi",
       "k-vless-g-example-443-u-mode-multi-serviceName-svc-type-grpc", "New profile", "g.example",
       443, "u"},
      // A raw flag, spaces and "|" in the name; "+" stays "+" everywhere.
      {"trojan://pw@de.example:8443?security=tls#" + kDeFlag + " DE | Frankfurt 1",
       "k-trojan-de-example-8443-pw-security-tls", kDeFlag + " DE | Frankfurt 1", "de.example",
       8443, "pw"},
      {"hysteria2://pw@h.example:8443/?ech=AAj+DQ==&obfs-password=a%20b#Fast+node",
       "k-hysteria2-h-example-8443-pw-ech-AAj-DQ---obfs-password-a-b", "Fast+node", "h.example",
       8443, "pw"},
      {"hy2://pw@h.example:443", "k-hysteria2-h-example-443-pw-", "New profile", "h.example", 443,
       "pw"},
      {"vless://u@h:443#Speed 50%", "k-vless-h-443-u-", "Speed 50%", "h", 443, "u"},
      {"vless://u@h:1?alpn=h2&alpn=h3&b=", "k-vless-h-1-u-alpn-h2-h3-b-", "New profile", "h", 1,
       "u"},
      // The user id stays percent-encoded; the highest port is a port.
      {"trojan://p%40ss@h:65535#t", "k-trojan-h-65535-p-40ss-", "t", "h", 65535, "p%40ss"},
      {"tuic://uuid:pw@t.example:443?alpn=h3#t", "k-tuic-t-example-443-uuid-pw-alpn-h3", "t",
       "t.example", 443, "uuid:pw"},
      {"vless://h.example:443#no-user", "k-vless-h-example-443--", "no-user", "h.example", 443,
       std::nullopt},
      // Shadowsocks: SIP002 with Base64 or plain credentials, and the legacy form.
      {"ss://" + urlSafe(ssCredentials) + "@10.0.0.1:8388/?plugin=x#frag",
       "k-shadowsocks-10-0-0-1-8388-aes-128-gcm-method-aes-128-gcm", "frag", "10.0.0.1", 8388,
       "aes-128-gcm"},
      {"ss://2022-blake3-aes-128-gcm:a%3Ab@1.2.3.4:8388#demo",
       "k-shadowsocks-1-2-3-4-8388-2022-blake3-aes-128-gcm-method-2022-blake3-aes-128-gcm", "demo",
       "1.2.3.4", 8388, "2022-blake3-aes-128-gcm"},
      {"ss://" + base64::encode("aes-128-gcm:pa:ss@10.0.0.1:8388") + "#frag",
       "k-shadowsocks-10-0-0-1-8388-aes-128-gcm-method-aes-128-gcm", "frag", "10.0.0.1", 8388,
       "aes-128-gcm"},
      {"ss://" + unpadded(base64::encode("bf-cfb:p@h.example:8388")) + "#\xE8\x8A\x82\xE7\x82\xB9",
       "k-shadowsocks-h-example-8388-bf-cfb-method-bf-cfb", "\xE8\x8A\x82\xE7\x82\xB9", "h.example",
       8388, "bf-cfb"},
      {"ss://nocolon@h:1#x", "k-shadowsocks-h-1--", "x", "h", 1, std::nullopt},
      // VMess: Base64 JSON; the host as written, the name as it is.
      {"vmess://" + vmessWs, "k-vmess-Vm-Example-443-uuid-1-id-uuid-1-security-tls-type-ws", "Name",
       "Vm.Example", 443, "uuid-1"},
      {"vmess://" + unpadded(base64::encode(R"({"host":"h","add":null,"port":443,"ps":"a%20b"})")),
       "k-vmess-h-443--security-none-type-tcp", "a%20b", "h", 443, ""},
      {"vmess://" + base64::encode("{\n  \"add\": \"p.example\",\n  \"port\": 80,\n  \"type\": "
                                   "\"grpc\",\n  \"path\": \"/s\",\n  \"sni\": \"x\"\n}"),
       "k-vmess-p-example-80--path--s-security-none-sni-x-type-grpc", "New profile", "p.example",
       80, ""},
  };
  for (const auto& c : cases) {
    const auto profiles = ProfileFactory::fromAllKeys(c.link);
    // Must stop the test on failure, because profiles[0] is read next.
    ASSERT_EQ(profiles.size(), 1u) << c.link;
    const Profile& p = profiles[0];
    EXPECT_EQ(p.id, c.id) << c.link;
    EXPECT_EQ(p.name, c.name) << c.link;
    EXPECT_EQ(p.serverName, c.name) << c.link;
    EXPECT_EQ(p.host, c.host) << c.link;
    EXPECT_EQ(p.port, c.port) << c.link;
    EXPECT_EQ(p.userId, c.userId) << c.link;
    // Holds for each row, also for VMess objects whose id says "security-none", so this field does
    // not tell whether the link asked for TLS.
    EXPECT_TRUE(p.tlsEnabled);
    EXPECT_FALSE(p.belongsToSubscription());
  }
}

TEST_F(FactoryTest, UnusableLinksMakeNothing) {
  // A port must be a plain whole number from 1 to 65535: 0, "443,5000-6000", "44x3" and 70000 all
  // fail, and VMess refuses 443.0 as number and as text. Schemes are matched in lower case and at
  // the start of the line. An empty "add" is not replaced by "host", whereas a null one is, as the
  // case table above shows.
  const std::string unusable[] = {
      "vless://u@h.example/?security=tls#no port",
      "hysteria2://p@h.example/",
      "hysteria2://p@h.example:/",
      "hysteria2://p@h.example:0/",
      "hysteria2://p@h.example:443,5000-6000/",
      "vless://u@h.example:44x3",
      "vless://u@:443",
      "vless://abc",
      "vless://u@h:443#%FF",      // the name is not UTF-8
      "vless://u@h:443?a=%C3#x",  // nor is a parameter
      "anytls://u@h:443",
      "hysteria://h:443?auth=1",
      "VLESS://u@h:443",
      "name: vless://u@h:443",
      "ss://" + base64::encode("aes-128-gcm:p@h") + "#no port",
      "vmess://" + base64::encode(R"({"add":"h","port":"443.0"})"),
      "vmess://" + base64::encode(R"({"add":"h","port":443.0})"),
      "vmess://" + base64::encode(R"({"add":"h","port":"https"})"),
      "vmess://" + base64::encode(R"({"add":"","host":"h","port":443})"),
      "vmess://" + base64::encode(R"(["h",443])"),
      "vmess://" + base64::encode("ps = vmess,h,443"),
      "vmess://e yJ",  // the link decoder keeps inner white space
      "vmess://uuid@h.example:443?type=tcp",
      // A port the core cannot use.
      "trojan://p%40ss@h:70000#t",
      "vmess://" + base64::encode(R"({"add":"h","port":65536})"),
  };
  for (const auto& link : unusable) {
    EXPECT_TRUE(ProfileFactory::fromAllKeys(link).empty()) << link;
  }
}

TEST_F(FactoryTest, BodiesPlainAndBase64) {
  const std::string lines = "vless://u@a.example:443#A\r\ntrojan://p@b.example:443#B";
  const std::string b64 = base64::encode(lines);
  std::string wrapped;
  // Cuts the Base64 into lines of 76 characters, as MIME encoders do, so decoding has to skip line
  // breaks.
  for (size_t i = 0; i < b64.size(); i += 76) wrapped += b64.substr(i, 76) + "\r\n";
  // The same two links in seven wrappings must give the same result. The rawKey check also shows
  // that the "\r" at the end of the first line is not kept.
  for (const std::string& body : {lines, "\xEF\xBB\xBF" + lines + "\n\n", b64, unpadded(b64),
                                  urlSafe(b64), wrapped, "comment\n" + lines + "\nfooter"}) {
    const auto profiles = ProfileFactory::fromAllKeys(body);
    ASSERT_EQ(profiles.size(), 2u) << body;
    EXPECT_EQ(profiles[0].name, "A");
    EXPECT_EQ(profiles[0].rawKey, "vless://u@a.example:443#A");
    EXPECT_EQ(profiles[1].protocol, ProfileProtocol::trojan);
  }
  // The encoded entries decode well but hold no link, so successful decoding alone yields no
  // profiles.
  for (const std::string& body :
       {std::string(""), base64::encode("vless"), base64::encode("no links at all in here"),
        std::string("<html><body>404 Not Found</body></html>"), std::string("YWJj!!!!")}) {
    EXPECT_TRUE(ProfileFactory::fromAllKeys(body).empty()) << body;
  }
}

TEST_F(FactoryTest, OriginIsCopiedAndPrefixesTheId) {
  const DateTime expiry = fromLocal(2026, 1, 2, 3, 4, 5);
  const auto profiles = ProfileFactory::fromAllKeys(
      "hy2://p@h:443",
      {.expiresAt = expiry, .subscriptionId = "s1", .subscriptionUrl = "https://s"});
  ASSERT_EQ(profiles.size(), 1u);
  // The subscription id takes the place of "k", so one server imported from two subscriptions gets
  // two ids. The short scheme "hy2" is written as "hysteria2".
  EXPECT_EQ(profiles[0].id, "s1-hysteria2-h-443-p-");
  EXPECT_EQ(profiles[0].expiresAt, expiry);
  EXPECT_EQ(profiles[0].subscriptionUrl, "https://s");
  EXPECT_TRUE(profiles[0].belongsToSubscription());
}

TEST_F(FactoryTest, DefaultNameFollowsTheLanguageAtImport) {
  useLanguage("ru");
  // Replaces the "en" chosen in SetUp. The default name is put into the profile as text at import.
  EXPECT_EQ(ProfileFactory::fromAllKeys("vless://u@h:1")[0].name, "Новый профиль");
}

TEST_F(FactoryTest, DuplicatesAreKeptUntilDroppedOnPurpose) {
  const auto profiles =
      ProfileFactory::fromAllKeys("vless://u@h:1#first\nvless://u@h:1#second\nvless://v@h:1");
  ASSERT_EQ(profiles.size(), 3u);
  // The part after "#" is not in the id, so links that differ only in name collide, while user "v"
  // makes a separate profile. Of equal ids the first is kept.
  EXPECT_EQ(profiles[0].id, profiles[1].id);
  const auto unique = ProfileFactory::withoutDuplicateIds(profiles);
  ASSERT_EQ(unique.size(), 2u);
  EXPECT_EQ(unique[0].name, "first");
  EXPECT_EQ(unique[1].userId, "v");
}

TEST_F(FactoryTest, HostileInputNeitherCrashesNorHangs) {
  // Four MiB of a letter that is valid Base64, so the size reaches the decoder as well as the
  // search for links.
  const std::string huge(4 << 20, 'A');
  EXPECT_TRUE(ProfileFactory::fromAllKeys(huge).empty());
  EXPECT_TRUE(ProfileFactory::fromAllKeys("vless://u@h:1?" + std::string(3 << 20, '&')).size() ==
              1);
  std::string params = "vless://u@h:1?";
  // Each of the 100000 parameters has its own key and a stray "%", which must be tolerated and not
  // make the link unusable.
  for (int i = 0; i < 100000; ++i) params += "k" + std::to_string(i) + "=+%&";
  EXPECT_EQ(ProfileFactory::fromAllKeys(params).size(), 1u);
  // The length is given because the literal holds NUL bytes and would otherwise end at the first.
  // The name keeps its NUL, and the second line gives no profile.
  const std::string nul("vless://u@h:1#a\0b\nvmess://\0", 27);
  const auto withNul = ProfileFactory::fromAllKeys(nul);
  ASSERT_EQ(withNul.size(), 1u);
  EXPECT_EQ(withNul[0].name, std::string("a\0b", 3));
  const auto invalid = ProfileFactory::fromAllKeys("vless://u\xFF@h:1#\xC3");
  ASSERT_EQ(invalid.size(), 1u);
  EXPECT_EQ(invalid[0].name, "\xEF\xBF\xBD");
  // Raw bytes that are not UTF-8 are replaced, while the percent-encoded "%FF" above makes a link
  // unusable. The replaced character after "u" becomes one dash and the empty parameters leave
  // another, hence "u--".
  EXPECT_EQ(invalid[0].id, "k-vless-h-1-u--");
}

}  // namespace
}  // namespace zelk
