// test-links: fake_xray_check
#include "core/services/xray/xray_outbound.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config_check.hpp"
#include "core/l10n/app_localizations.hpp"
#include "core/services/xray/xray_compat.hpp"
#include "support/xray_outbound_test_access.hpp"
#include "unit/xray/corpus_tsv.hpp"

namespace zelk {
namespace {

using nlohmann::ordered_json;

// Turns a result into text so that cases can be compared as strings. "nothing" means fromLink
// returned no outbound; a link that raises still throws through here, which is why the broken
// links have a test of their own.
std::string built(const std::string& link) {
  const auto outbound = XrayOutbound::fromLink(link, "t");
  return outbound ? outbound->dump() : "nothing";
}

// GLib returns a buffer that the caller owns, so it is copied into a string and then freed with
// g_free. The output uses the standard alphabet with padding.
std::string base64(const std::string& text) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

// The expected text is compared byte for byte, so the order of keys is part of each expectation.
struct Case {
  std::string link;
  std::string expected;  // compact JSON, or "nothing"
};

// EXPECT lets the remaining cases run after a mismatch, and the link is printed to tell them
// apart.
void expectAll(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(built(c.link), c.expected) << c.link;
}

// The JSON of a VLESS outbound to h:443 for user "u" with the given stream.
std::string vlessTo(const std::string& stream) {
  // Port 443 is what a link without a port gets, and encryption "none" is the default. The stream
  // is pasted in as raw JSON.
  return R"({"tag":"t","protocol":"vless","settings":{"vnext":[{"address":"h","port":443,)"
         R"("users":[{"id":"u","encryption":"none"}]}]},"streamSettings":)" +
         stream + "}";
}

// Each link changes a few parameters to show one choice. A missing type and "tcp" both become
// "raw"; "h2", "http" and "SplitHTTP" all become "xhttp". The value of security is read without
// regard to case, and "none" or an unknown one like "xtls" leaves the security keys out, even when
// sni is given.
TEST(XrayOutboundVless, StreamSettingsByParameter) {
  // Present and empty differs from absent. With "sni=&peer=p" the empty sni hides peer and the
  // host "h" is used, while "peer=p" alone gives "p". Likewise "serviceName=" hides
  // "service_name=s" and the result is "". The xhttp extra is kept only if it parses to an object:
  // "{broken" and "[1]" are both dropped without an error. The words "multi" and headerType "http"
  // must match exactly, so "Multi" and "HTTP" have no effect.
  expectAll({
      {"vless://u@h?type=tcp&security=reality&pbk=K&sid=ab",
       vlessTo(R"({"network":"raw","security":"reality","realitySettings":)"
               R"({"serverName":"","fingerprint":"chrome","publicKey":"K","shortId":"ab"}})")},
      {"vless://u@h?security=reality&sni=s&fp=firefox&spx=%2Fx&pqv=Q",
       vlessTo(
           R"({"network":"raw","security":"reality","realitySettings":{"serverName":"s",)"
           R"("fingerprint":"firefox","publicKey":"","shortId":"","spiderX":"/x","mldsa65Verify":"Q"}})")},
      {"vless://u@h?security=tls",
       vlessTo(R"({"network":"raw","security":"tls","tlsSettings":{"serverName":"h"}})")},
      {"vless://u@h?security=TLS&peer=p",
       vlessTo(R"({"network":"raw","security":"tls","tlsSettings":{"serverName":"p"}})")},
      {"vless://u@h?security=tls&sni=&peer=p",
       vlessTo(R"({"network":"raw","security":"tls","tlsSettings":{"serverName":"h"}})")},
      // The core refuses "allowInsecure": true; pins and names take its place.
      {"vless://"
       "u@h?security=tls&sni=s&fp=chrome&alpn=h2,,h3&allowInsecure=1&insecure=true&pcs=AB&vcn=n",
       vlessTo(
           R"({"network":"raw","security":"tls","tlsSettings":{"serverName":"s","fingerprint":"chrome",)"
           R"("alpn":["h2","h3"],"pinnedPeerCertSha256":"AB","verifyPeerCertByName":"n"}})")},
      {"vless://u@h?security=none&sni=s", vlessTo(R"({"network":"raw"})")},
      {"vless://u@h?security=xtls", vlessTo(R"({"network":"raw"})")},
      {"vless://u@h?type=h2", vlessTo(R"({"network":"xhttp","xhttpSettings":{"path":"/"}})")},
      {"vless://u@h?type=http", vlessTo(R"({"network":"xhttp","xhttpSettings":{"path":"/"}})")},
      {"vless://u@h?type=SplitHTTP",
       vlessTo(R"({"network":"xhttp","xhttpSettings":{"path":"/"}})")},
      {"vless://u@h?type=xhttp&path=/p&host=x&mode=auto&extra=%7B%22a%22%3A1%7D",
       vlessTo(
           R"({"network":"xhttp","xhttpSettings":{"path":"/p","host":"x","mode":"auto","extra":{"a":1}}})")},
      {"vless://u@h?type=xhttp&extra=%7Bbroken",
       vlessTo(R"({"network":"xhttp","xhttpSettings":{"path":"/"}})")},
      {"vless://u@h?type=xhttp&extra=%5B1%5D",
       vlessTo(R"({"network":"xhttp","xhttpSettings":{"path":"/"}})")},
      {"vless://u@h?type=grpc&path=p",
       vlessTo(R"({"network":"grpc","grpcSettings":{"serviceName":"p"}})")},
      {"vless://u@h?type=grpc", vlessTo(R"({"network":"grpc","grpcSettings":{"serviceName":""}})")},
      {"vless://u@h?type=grpc&service_name=s&path=p&authority=a&mode=multi",
       vlessTo(
           R"({"network":"grpc","grpcSettings":{"serviceName":"s","authority":"a","multiMode":true}})")},
      {"vless://u@h?type=grpc&serviceName=&service_name=s&mode=Multi",
       vlessTo(R"({"network":"grpc","grpcSettings":{"serviceName":""}})")},
      {"vless://u@h?type=ws&path=%2Fw&host=c",
       vlessTo(R"({"network":"ws","wsSettings":{"path":"/w","host":"c"}})")},
      {"vless://u@h?type=ws", vlessTo(R"({"network":"ws","wsSettings":{}})")},
      {"vless://u@h?type=httpupgrade&path=/u",
       vlessTo(R"({"network":"httpupgrade","httpupgradeSettings":{"path":"/u"}})")},
      {"vless://u@h?type=tcp&headerType=http&path=/a&host=c",
       vlessTo(R"({"network":"raw","rawSettings":{"header":{"type":"http","request":)"
               R"({"path":["/a"],"headers":{"Host":["c"]}}}}})")},
      {"vless://u@h?headerType=http",
       vlessTo(R"({"network":"raw","rawSettings":{"header":{"type":"http","request":{}}}})")},
      {"vless://u@h?headerType=HTTP", vlessTo(R"({"network":"raw"})")},
      {"vless://u@h?type=kcp&seed=s", vlessTo(R"({"network":"kcp"})")},
      // A present but empty "type" is no network at all (the check refuses it).
      {"vless://u@h?type=", vlessTo(R"({"network":""})")},
  });
}

TEST(XrayOutboundVless, UserAddressAndQueryReading) {
  // Spaces around the link are cut and the fragment is ignored. In the user part %75%2B becomes
  // "u+", so "+" there is no space, unlike in the query. A host name is lowered to "host.example",
  // while an IPv6 literal keeps its capitals and loses its brackets. An empty flow is left out, an
  // empty encryption becomes "none", and "h:" with no digits means port 443. Only the first "="
  // splits a pair, so "path==x" gives "=x".
  expectAll({
      {"  vless://%75%2B@[2001:DB8::1]:8443?flow=xtls-rprx-vision&encryption=x#name  ",
       R"({"tag":"t","protocol":"vless","settings":{"vnext":[{"address":"2001:DB8::1","port":8443,)"
       R"("users":[{"id":"u+","encryption":"x","flow":"xtls-rprx-vision"}]}]},"streamSettings":{"network":"raw"}})"},
      {"vless://u@Host.Example:1?flow=&encryption=",
       R"({"tag":"t","protocol":"vless","settings":{"vnext":[{"address":"host.example","port":1,)"
       R"("users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"raw"}})"},
      // Form rules: "+" is a space, a stray "%" is literal, the last repeat wins.
      {"vless://u@h?type=ws&path=a+b%20c%&host=1&host=2&flag",
       vlessTo(R"({"network":"ws","wsSettings":{"path":"a b c%","host":"2"}})")},
      {"vless://u@h:?type=ws&path==x", vlessTo(R"({"network":"ws","wsSettings":{"path":"=x"}})")},
  });
}

TEST(XrayOutboundTrojan, DefaultsToTls) {
  // The password is decoded, so p%40ss arrives as "p@ss"; an unescaped "@" would be mistaken for
  // the end of the user part.
  const std::string head =
      R"({"tag":"t","protocol":"trojan","settings":{"servers":[{"address":"h","port":443,"password":"p@ss"}]},)";
  // Without a security parameter Trojan gets TLS with the host as server name, where VLESS gets
  // none. It takes an explicit "security=none" to switch that off.
  expectAll({
      {"trojan://p%40ss@h",
       head +
           R"("streamSettings":{"network":"raw","security":"tls","tlsSettings":{"serverName":"h"}}})"},
      {"trojan://p%40ss@h?security=none", head + R"("streamSettings":{"network":"raw"}})"},
      {"trojan://p%40ss@h?type=ws&security=reality&pbk=K",
       head +
           R"("streamSettings":{"network":"ws","security":"reality","realitySettings":)"
           R"({"serverName":"","fingerprint":"chrome","publicKey":"K","shortId":""},"wsSettings":{}}})"},
  });
}

TEST(XrayOutboundVmess, ReadsTheBase64Body) {
  // Encodes the JSON on the spot, which keeps the cases readable.
  const auto vmess = [](const std::string& json) { return "vmess://" + base64(json); };
  const std::string tcp443 =
      R"({"tag":"t","protocol":"vmess","settings":{"vnext":[{"address":"a","port":443,)"
      R"("users":[{"id":"i","security":"auto"}]}]},"streamSettings":{"network":"raw"}})";
  // The port may be a number or a string of digits, but there is no default: a missing port, "0"
  // and the fraction 443.0 each give nothing. So do a missing address, a body that is a list and
  // text that is not Base64. A numeric id 5 is written as "5". Only the exact word "tls" turns TLS
  // on; "TLS" in the last case yields a stream without security. The "aid" value is not carried
  // over.
  expectAll({
      {vmess(R"({"add":"a","port":443,"id":"i"})"), tcp443},
      {vmess(R"({"add":"a","port":"443","id":"i","tls":""})"), tcp443},
      {vmess(R"({"add":"a","port":"0","id":"i"})"), "nothing"},
      {vmess(R"({"add":"a","id":"i"})"), "nothing"},
      {vmess(R"({"add":"a","port":443.0,"id":"i"})"), "nothing"},
      {vmess(R"({"port":443,"id":"i"})"), "nothing"},
      {vmess(R"([1])"), "nothing"},
      {"vmess://not base64!", "nothing"},
      {vmess(
           R"({"add":"a","port":8443,"id":5,"scy":"aes-128-gcm","net":"ws","tls":"tls","sni":"s",)"
           R"("host":"c","path":"/w","fp":"chrome","alpn":"h2","aid":"9","type":"none"})"),
       R"({"tag":"t","protocol":"vmess","settings":{"vnext":[{"address":"a","port":8443,)"
       R"("users":[{"id":"5","security":"aes-128-gcm"}]}]},"streamSettings":{"network":"ws","security":"tls",)"
       R"("tlsSettings":{"serverName":"s","fingerprint":"chrome","alpn":["h2"]},"wsSettings":{"path":"/w","host":"c"}}})"},
      // An "http" header on TCP carries the link's host and path; elsewhere it means nothing.
      {vmess(R"({"add":"a","port":80,"id":"i","net":"tcp","type":"http","host":"c.example",)"
             R"("path":"/p"})"),
       R"({"tag":"t","protocol":"vmess","settings":{"vnext":[{"address":"a","port":80,)"
       R"("users":[{"id":"i","security":"auto"}]}]},"streamSettings":{"network":"raw","rawSettings":)"
       R"({"header":{"type":"http","request":{"path":["/p"],"headers":{"Host":["c.example"]}}}}}})"},
      {vmess(R"({"add":"a","port":80,"id":"i","type":"http"})"),
       R"({"tag":"t","protocol":"vmess","settings":{"vnext":[{"address":"a","port":80,)"
       R"("users":[{"id":"i","security":"auto"}]}]},"streamSettings":{"network":"raw","rawSettings":)"
       R"({"header":{"type":"http","request":{}}}}})"},
      {vmess(R"({"add":"a","port":443,"id":"i","net":"ws","type":"http"})"),
       R"({"tag":"t","protocol":"vmess","settings":{"vnext":[{"address":"a","port":443,)"
       R"("users":[{"id":"i","security":"auto"}]}]},"streamSettings":{"network":"ws","wsSettings":{}}})"},
      {vmess(R"({"add":"a","port":1,"id":"i","net":"grpc","serviceName":"svc","tls":"TLS"})"),
       R"({"tag":"t","protocol":"vmess","settings":{"vnext":[{"address":"a","port":1,)"
       R"("users":[{"id":"i","security":"auto"}]}]},"streamSettings":{"network":"grpc","grpcSettings":{"serviceName":"svc"}}})"},
  });
}

TEST(XrayOutboundShadowsocks, BothLinkForms) {
  // All three accepted spellings must give this same outbound, which has no streamSettings.
  const std::string expected =
      R"({"tag":"t","protocol":"shadowsocks","settings":{"servers":[{"address":"s.example","port":8388,)"
      R"("method":"aes-128-gcm","password":"p:w"}]}})";
  // The user part may be Base64 or plain with escapes, or everything before "#" may be one Base64
  // text. Method and password split at the first colon, so "aes-128-gcm:p:w" gives the password
  // "p:w". A missing colon, an empty method or a missing port gives nothing; 443 is not assumed
  // here. The plugin parameter is ignored.
  expectAll({
      {"ss://" + base64("aes-128-gcm:p:w") + "@s.example:8388#n", expected},
      {"ss://aes-128-gcm:p%3Aw@s.example:8388/?plugin=x#n", expected},
      {"ss://" + base64("aes-128-gcm:p:w@s.example:8388") + "#n", expected},
      {"ss://" + base64("nocolon") + "@s.example:8388", "nothing"},
      {"ss://" + base64(":pw") + "@s.example:8388", "nothing"},
      {"ss://" + base64("aes-128-gcm:p:w") + "@s.example", "nothing"},
      {"ss://" + base64("aes-128-gcm:p@s.example") + "#n", "nothing"},
      {"ss://!!!", "nothing"},
  });
}

TEST(XrayOutboundHysteria2, TlsFinalmaskAndPins) {
  // Only the TLS object, the text after it and the port vary between cases, so the rest of the
  // outbound is fixed here, including the password "a b" decoded from a%20b.
  const auto hy2 = [](const std::string& tls, const std::string& extra = "",
                      const std::string& port = "443") {
    return R"({"tag":"t","protocol":"hysteria","settings":{"version":2,"address":"h","port":)" +
           port +
           R"(},"streamSettings":{"network":"hysteria","hysteriaSettings":{"version":2,"auth":"a b"},)"
           R"("security":"tls","tlsSettings":)" +
           tls + extra + "}}";
  };
  // Starts with a comma because it is pasted straight after the TLS object.
  const std::string salamander =
      R"(,"finalmask":{"udp":[{"type":"salamander","settings":{"password":"pw"}}]})";
  // A missing sni means the host, but "sni=" stays empty, unlike in VLESS. A missing or empty alpn
  // becomes h3. The salamander mask needs the exact lower-case word and a password that is not
  // empty. A valid fm replaces that mask, even with an empty list, while one that does not parse
  // falls back to it. For pins pcs goes before pinSHA256, and a present but empty pcs still hides
  // it, so no pin is written. The insecure flag leaves no trace in the result.
  expectAll({
      {"hysteria2://a%20b@h", hy2(R"({"serverName":"h","alpn":["h3"]})")},
      {"hy2://a%20b@h:8443/?sni=s&alpn=h3,h2&insecure=1",
       hy2(R"({"serverName":"s","alpn":["h3","h2"]})", "", "8443")},
      {"hy2://a%20b@h?sni=&alpn=", hy2(R"({"serverName":"","alpn":["h3"]})")},
      {"hy2://a%20b@h?obfs=salamander&obfs-password=pw",
       hy2(R"({"serverName":"h","alpn":["h3"]})", salamander)},
      {"hy2://a%20b@h?obfs=salamander&obfs-password=", hy2(R"({"serverName":"h","alpn":["h3"]})")},
      {"hy2://a%20b@h?obfs=Salamander&obfs-password=pw",
       hy2(R"({"serverName":"h","alpn":["h3"]})")},
      {"hy2://a%20b@h?obfs=salamander&obfs-password=pw&fm=%7B%22udp%22%3A%5B%5D%7D",
       hy2(R"({"serverName":"h","alpn":["h3"]})", R"(,"finalmask":{"udp":[]})")},
      {"hy2://a%20b@h?obfs=salamander&obfs-password=pw&fm=%7Bbad",
       hy2(R"({"serverName":"h","alpn":["h3"]})", salamander)},
      {"hy2://a%20b@h?pinSHA256=P1&vcn=n",
       hy2(R"({"serverName":"h","alpn":["h3"],"pinnedPeerCertSha256":"P1","verifyPeerCertByName":"n"})")},
      {"hy2://a%20b@h?pcs=P2&pinSHA256=P1",
       hy2(R"({"serverName":"h","alpn":["h3"],"pinnedPeerCertSha256":"P2"})")},
      {"hy2://a%20b@h?pcs=&pinSHA256=P1", hy2(R"({"serverName":"h","alpn":["h3"]})")},
  });
}

TEST(XrayOutbound, UnsupportedSchemesGiveNothing) {
  for (const char* link :
       {"", "tuic://u:p@h:1", "VLESS://u@h:1", "hysteria://h:443", "https://x", "ss:/x"}) {
    EXPECT_EQ(built(link), "nothing") << link;
  }
}

TEST(XrayOutbound, BrokenUrisAndEscapesRaise) {
  // The faults are a port that is not a number, is negative, is a range or overflows, escapes that
  // are not UTF-8, and brackets that are left open or hold no address. A bad escape raises even in
  // a parameter that means nothing, such as x. A port like 65536 is not among them: it parses, and
  // XrayCompat refuses it later.
  for (const char* link :
       {"vless://u@h:abc", "vless://u@h:-1", "vless://%C3%28@h", "vless://u@h?x=%FF",
        "trojan://p@[::1", "trojan://p@[zz]:1", "hysteria2://p@h:7000-10000,20000/",
        "vless://u@h:99999999999999999999999"}) {
    // Callers catch this very type to log the link and go on, so another exception type would not
    // do.
    EXPECT_THROW(XrayOutbound::fromLink(link, "t"), linktext::LinkFormatError) << link;
  }
  // Shadowsocks and VMess never raise: a link they cannot read gives nothing.
  EXPECT_EQ(built("ss://%C3%28:p@h:1"), "nothing");
  EXPECT_EQ(built("ss://a@h:abc"), "nothing");
}

TEST(XrayOutbound, HelpersTruthyAndServerEntry) {
  EXPECT_TRUE(XrayOutboundTestAccess::truthy("1"));
  EXPECT_TRUE(XrayOutboundTestAccess::truthy("true"));
  // The comparison is exact, so capitals do not count as true, and neither does a missing value.
  EXPECT_FALSE(XrayOutboundTestAccess::truthy("TRUE"));
  EXPECT_FALSE(XrayOutboundTestAccess::truthy(std::nullopt));

  // Says which outbounds may have their name replaced by an address: REALITY ones, and hy2 unless
  // its server name is empty. Plain TLS and Shadowsocks keep the name. PinAddressesTest sees the
  // same choice from the outside.
  const std::pair<const char*, bool> cases[] = {
      {"vless://u@h?security=reality&pbk=K", true},
      {"trojan://p@h?security=reality", true},
      {"vless://u@h?security=tls", false},
      {"trojan://p@h", false},
      {"hy2://a@h", true},
      {"hy2://a@h?sni=", false},
      {"ss://aes-128-gcm:p@h:1", false},
  };
  for (const auto& [link, pinned] : cases) {
    auto outbound = XrayOutbound::fromLink(link, "t");
    // ASSERT stops the test here, because the next line dereferences the optional.
    ASSERT_TRUE(outbound) << link;
    ordered_json* entry = XrayOutboundTestAccess::serverEntry(*outbound);
    // Null stands for "do not replace"; it is not an error.
    EXPECT_EQ(entry != nullptr, pinned) << link;
    if (entry) {
      EXPECT_EQ((*entry)["address"], "h") << link;
    }
  }
  // Security is REALITY, so it is the two servers without an address in vnext that must lead to
  // null.
  ordered_json odd = ordered_json::parse(
      R"({"protocol":"vless","settings":{"vnext":[{},{}]},"streamSettings":{"security":"reality"}})");
  EXPECT_EQ(XrayOutboundTestAccess::serverEntry(odd), nullptr);
}

// Each value the core refuses, once: the outbound is reported with a reason
// that names the value (secrets only by what they are).
// Each refusal names the value in both languages; ids stay unnamed.
TEST(XrayCompat, RejectedValues) {
  // 43 characters of URL-safe Base64 without padding, which is 32 bytes, the size of an X25519
  // public key. The cases below spoil it or reuse it.
  const std::string pbk = "ppQ9FwLrLIa0AOrp1WvcyiaQ37vg2WSy_CD4bIdiTUw";
  const std::string uuid = "12345678-abcd-abcd-abcd-123456789abc";
  const std::string pin = std::string(64, 'a');
  // Keys of 16 and 32 bytes, the two lengths the Shadowsocks 2022 cases ask for.
  const std::string key16 = base64(std::string(16, 'k')), key32 = base64(std::string(32, 'k'));
  // Hides the outer Case on purpose of shape: here a link goes with a fragment of the reason in
  // each language, not with expected JSON.
  struct Case {
    std::string link, en, ru;
  };
  // Many cases sit just past a limit. An id of 31 characters is one too long to pass without being
  // a UUID, and the other long id has a "k" among its hex digits. The 16-byte key is given to the
  // method that needs 32. A shortId fails for odd length (3), for being longer than 16 digits
  // (18), and for not being hex ("zz", whose length of 2 is fine). Adding "=" to a good public key
  // spoils it, and spiderX must begin with "/".
  const Case cases[] = {
      {"vless://@h?security=tls", "VLESS user id is empty", "id пользователя VLESS пустой"},
      {"vless://" + std::string(31, 'x') + "@h", "VLESS user id is not a UUID and is longer",
       "id пользователя VLESS не UUID и длиннее"},
      {"vless://2418d087-648k-4990-86e8-19dca1d006d3@h", "VLESS user id is not a UUID",
       "id пользователя VLESS не UUID"},
      {"vless://u@h?flow=xtls-rprx-direct", "flow “xtls-rprx-direct” is not accepted by the core",
       "flow «xtls-rprx-direct» не принимается ядром"},
      {"vless://u@h?encryption=auto", "encryption “auto”", "encryption «auto»"},
      {"vless://u@h?encryption=mlkem768x25519plus.native.2rtt",
       "encryption “mlkem768x25519plus.native.2rtt”",
       "encryption «mlkem768x25519plus.native.2rtt»"},
      {"vless://u@h?encryption=mlkem768x25519plus.native.0rtt.AAAAAAAAAAAAAAAAAAAAAAAA",
       "encryption", "encryption"},
      {"vless://u@h:0", "port 0 is outside 1–65535", "порт 0 вне 1–65535"},
      {"vless://u@h:65536", "port 65536 is outside 1–65535", "порт 65536 вне 1–65535"},
      {"hy2://a@h:70000", "port 70000", "порт 70000"},
      {"trojan://@h", "Trojan password is empty", "пароль Trojan пустой"},
      {"ss://rc4-md5:p@h:1", "Shadowsocks method “rc4-md5”", "метод Shadowsocks «rc4-md5»"},
      {"ss://none:p@h:1", "Shadowsocks method “none”", "метод Shadowsocks «none»"},
      {"ss://" + base64("aes-128-gcm:") + "@h:1", "Shadowsocks password is empty",
       "пароль Shadowsocks пустой"},
      {"ss://2022-blake3-aes-256-gcm:" + key16 + "@h:1",
       "Shadowsocks 2022 key is not Base64 of at least 32 bytes",
       "ключ Shadowsocks 2022 не Base64 длиной от 32 байт"},
      {"ss://2022-blake3-aes-128-gcm:not_base64@h:1", "of at least 16 bytes", "длиной от 16 байт"},
      {"ss://2022-blake3-chacha20-poly1305:" + key32 + "%3A" + key32 + "@h:1",
       "takes exactly one key", "должен быть один"},
      {"ss://2022-BLAKE3-aes-128-gcm:" + key16 + "@h:1", "Shadowsocks method",
       "метод Shadowsocks"},
      {"vless://u@h?type=quic", "network “quic”", "network «quic»"},
      {"vless://u@h?type=", "network “”", "network «»"},
      {"vless://u@h?type=ws&security=reality&pbk=" + pbk, "REALITY over network “ws”",
       "REALITY с network «ws»"},
      {"vless://u@h?security=tls&fp=chrome99", "fingerprint “chrome99”", "fingerprint «chrome99»"},
      {"vless://u@h?security=reality&fp=unsafe&pbk=" + pbk, "fingerprint REALITY “unsafe”",
       "fingerprint REALITY «unsafe»"},
      {"vless://u@h?security=tls&pcs=UElO", "pinnedPeerCertSha256 “UElO”",
       "pinnedPeerCertSha256 «UElO»"},
      {"hy2://a@h?pinSHA256=deadbeef", "pinnedPeerCertSha256 “deadbeef”",
       "pinnedPeerCertSha256 «deadbeef»"},
      {"vless://u@h?security=reality", "publicKey REALITY is empty", "publicKey REALITY пустой"},
      {"vless://u@h?security=reality&pbk=" + pbk + "=", "publicKey REALITY “" + pbk + "=”",
       "publicKey REALITY «" + pbk + "=»"},
      {"vless://u@h?security=reality&pbk=abc", "publicKey REALITY “abc”",
       "publicKey REALITY «abc»"},
      {"vless://u@h?security=reality&pbk=" + pbk + "&sid=abc", "shortId REALITY of length 3",
       "shortId REALITY длиной 3"},
      {"vless://u@h?security=reality&pbk=" + pbk + "&sid=" + std::string(18, 'a'),
       "shortId REALITY of length 18", "shortId REALITY длиной 18"},
      {"vless://u@h?security=reality&pbk=" + pbk + "&sid=zz", "shortId REALITY of length 2",
       "shortId REALITY длиной 2"},
      {"vless://u@h?security=reality&pbk=" + pbk + "&spx=x", "spiderX REALITY “x”",
       "spiderX REALITY «x»"},
      {"vless://u@h?security=reality&pbk=" + pbk + "&pqv=" + pbk, "mldsa65Verify REALITY",
       "mldsa65Verify REALITY"},
      {"vless://u@h?type=xhttp&mode=gun", "mode XHTTP “gun”", "mode XHTTP «gun»"},
      {"vless://u@h?type=xhttp&extra=%7B%22mode%22%3A%22multi%22%7D", "mode XHTTP “multi”",
       "mode XHTTP «multi»"},
      {"hy2://a@h?fm=%7B%22udp%22%3A%5B%7B%22type%22%3A%22wireguard%22%7D%5D%7D",
       "finalmask type “wireguard”", "тип finalmask «wireguard»"},
      {"hy2://a@h?fm=%7B%22udp%22%3A%5B%7B%22type%22%3A%22noise%22%2C%22settings%22%3A5%7D%5D%7D",
       "finalmask settings “5”", "настройки finalmask «5»"},
      {"hy2://a@h?fm=%7B%22udp%22%3A5%7D", "finalmask.udp is not a list",
       "finalmask.udp не список"},
  };
  for (const auto& c : cases) {
    const auto outbound = XrayOutbound::fromLink(c.link, "t");
    // These links must still build: parsing only reads values, and judging them is left to
    // XrayCompat. If one gave nothing, the wrong stage would have refused it.
    ASSERT_TRUE(outbound) << c.link;
    // The same outbound is judged once per language, so a message missing from one of them fails
    // here.
    for (const auto& [locale, reason] : {std::pair{"en", c.en}, std::pair{"ru", c.ru}}) {
      const auto rejection = XrayCompat::rejection(*outbound, lookupAppLocalizations(locale));
      ASSERT_TRUE(rejection) << c.link;
      // A substring is enough, since several cases give only the telling part of the message, such
      // as "port 70000".
      EXPECT_NE(rejection->find(reason), std::string::npos) << c.link << " -> " << *rejection;
      EXPECT_EQ(rejection->find(uuid), std::string::npos);
    }
  }
}

TEST(XrayCompat, AcceptedValues) {
  const std::string pbk = "ppQ9FwLrLIa0AOrp1WvcyiaQ37vg2WSy_CD4bIdiTUw";
  const std::string key32 = base64(std::string(32, 'k'));
  // Counterparts of the refused values, close to the same limits. An id of 30 characters passes,
  // as does a UUID without dashes. Port 65535 is the highest, and 16 hex digits the longest
  // shortId; an empty one is fine too. The pcs list may hold a blank item, and colons in a hash
  // are not counted: "aa:" and 62 more digits make 64. Two keys joined by an escaped colon suit
  // the aes-256 method, though the chacha20 one takes a single key. An empty fp is accepted, and
  // so is an upper-case method name.
  const std::string links[] = {
      "vless://u@h",  // VLESS without security: accepted in the form we write
      "trojan://p@h?security=none",
      "vless://" + std::string(30, 'x') + "@h",
      "vless://12345678abcdabcdabcd123456789abc@h",
      "vless://u@h?flow=xtls-rprx-vision-udp443&security=reality&fp=HelloChrome_Auto&sid=&pbk=" +
          pbk,
      "vless://u@h?encryption=mlkem768x25519plus.xorpub.1rtt.600s." + pbk,
      "vless://u@h:65535?security=tls&fp=&pcs=" + std::string(64, 'A') + "%2C%20%2C" +
          "aa:" + std::string(62, 'b'),
      "vless://u@h?type=grpc&security=reality&pbk=" + pbk + "&sid=0123456789abcdef&spx=%2F",
      "ss://AES-128-GCM:p@h:1",
      "ss://2022-blake3-aes-256-gcm:" + key32 + "%3A" + key32 + "@h:1",
      "hy2://a@h?obfs=salamander&obfs-password=x&pinSHA256=" + std::string(64, 'f'),
      "hy2://"
      "a@h?fm=%7B%22udp%22%3A%5B%7B%22type%22%3A%22noise%22%2C%22settings%22%3A%7B%7D%7D%5D%7D",
  };
  for (const auto& link : links) {
    const auto outbound = XrayOutbound::fromLink(link, "t");
    ASSERT_TRUE(outbound) << link;
    // No value means accepted, so comparing with nullopt prints the reason if there is one.
    EXPECT_EQ(XrayCompat::rejection(*outbound, lookupAppLocalizations("ru")), std::nullopt) << link;
  }
}

// Links written by others: each one either becomes an outbound the core
// accepts, or gives a reason (not parsed, unsupported, refused value).
TEST(XrayOutboundCorpus, EveryLinkIsBuiltOrSkippedWithAReason) {
  const auto rows = test::readCorpusTable("links.tsv");
  // A table that cannot be read must fail the test; skipping the loop would hide it.
  ASSERT_TRUE(rows) << "corpus missing";
  int accepted = 0, skipped = 0;
  for (const auto& row : *rows) {
    const std::string& link = row.at("link");
    // Names the link in any failure below, cut to 100 characters because links can be very long.
    SCOPED_TRACE(link.substr(0, 100));
    std::string reason;
    try {
      const auto outbound = XrayOutbound::fromLink(link, "t");
      if (!outbound) {
        // An empty result carries no reason of its own, so the test supplies the text for it.
        reason = "протокол не поддерживается Xray";
      } else if (auto rejection = XrayCompat::rejection(*outbound, lookupAppLocalizations("ru"))) {
        reason = *rejection;
      } else {
        // The config check takes plain json, not ordered_json, so the outbound goes through text
        // and is wrapped as the only one of a document. This ties the two judges together: what
        // XrayCompat lets through, the check must load.
        const nlohmann::json document = {{"outbounds", {nlohmann::json::parse(outbound->dump())}}};
        EXPECT_EQ(fakexray::checkConfig(document), "");
        ++accepted;
        // Leaves out the code after the try block, which is only for links that were skipped.
        continue;
      }
    } catch (const linktext::LinkFormatError& e) {
      // Only this type counts as a reason. Any other exception leaves the loop and fails the test.
      reason = e.what();
    }
    // A refusal with an empty text would leave a user with no explanation.
    EXPECT_FALSE(reason.empty());
    ++skipped;
  }
  // Both outcomes must occur, so neither an empty table nor a parser that accepts or refuses
  // everything can pass.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(skipped, 0);
  std::printf("corpus links: %d built, %d skipped with a reason\n", accepted, skipped);
}

}  // namespace
}  // namespace zelk
