// test-links: fake_xray_check
// The stand-in core must refuse what the real core refuses, or tests of the
// configuration would pass against documents that a user's core rejects.
#include "config_check.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Wraps one outbound in an otherwise valid document, so that the verdict depends on that outbound
// alone. The only rule sends traffic to tag "x", so the outbound under test must carry that tag or
// the document is refused for an unknown target.
json document(json outbound) {
  return json{{"inbounds", {{{"tag", "tun-in"}, {"protocol", "tun"}}}},
              {"outbounds", {outbound, {{"tag", "direct"}, {"protocol", "freedom"}}}},
              {"routing", {{"rules", {{{"network", "tcp,udp"}, {"outboundTag", "x"}}}}}}};
}

// nlohmann::json reads a braced list of pairs that begin with a string as an object, and other
// lists as an array. The extra braces around the user and the server entry are what make them
// arrays of one element.
json vless(json user, json stream) {
  return {{"tag", "x"},
          {"protocol", "vless"},
          {"settings", {{"vnext", {{{"address", "h"}, {"port", 443}, {"users", {user}}}}}}},
          {"streamSettings", stream}};
}

const char* kKey = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0";  // 32 bytes, base64url

TEST(FakeXrayConfigCheck, AcceptsWhatTheCoreAccepts) {
  // Besides ordinary values this covers the lenient ones: an id that is no UUID, and a fingerprint
  // and a cipher name in capitals. The short id has 16 hex digits, which is 8 bytes.
  const json good[] = {
      vless({{"id", "b831381d-6324-4d53-ad4f-8cda48b30811"}, {"encryption", "none"}},
            {{"network", "raw"}, {"security", "reality"},
             {"realitySettings", {{"publicKey", kKey}, {"shortId", "6ba85179e30d4fc2"}}}}),
      vless({{"id", "short-id"}, {"encryption", "none"}, {"flow", "xtls-rprx-vision"}},
            {{"network", "ws"}, {"security", "tls"}, {"tlsSettings", {{"fingerprint", "Chrome"}}}}),
      {{"tag", "x"}, {"protocol", "shadowsocks"},
       {"settings", {{"servers", {{{"address", "h"}, {"port", 8388}, {"method", "AES-256-GCM"},
                                   {"password", "p"}}}}}}},
  };
  for (const auto& outbound : good) EXPECT_EQ(fakexray::checkConfig(document(outbound)), "") << outbound;
}

TEST(FakeXrayConfigCheck, RefusesWhatTheCoreRefuses) {
  // A valid user, so that the entries below that use it can be refused only for their stream
  // settings.
  const json id = {{"id", "b831381d-6324-4d53-ad4f-8cda48b30811"}, {"encryption", "none"}};
  // Many entries are near misses. An id of 31 characters is neither a UUID nor short enough for
  // free text; the short id "abc" has an odd number of hex digits; port 70000 is above 65535;
  // Reality is refused over WebSocket. The last Shadowsocks password is well-formed Base64, but
  // its 8 characters with one "=" stand for 5 bytes, where a 256-bit key takes 32.
  const json bad[] = {
      vless({{"id", ""}, {"encryption", "none"}}, json::object()),
      vless({{"id", std::string(31, 'a')}, {"encryption", "none"}}, json::object()),
      vless({{"id", "a"}, {"encryption", "none"}, {"flow", "xtls-rprx-direct"}}, json::object()),
      vless({{"id", "a"}, {"encryption", "aes"}}, json::object()),
      vless(id, {{"network", "h2"}}),
      vless(id, {{"network", "ws"}, {"security", "reality"}, {"realitySettings", {{"publicKey", kKey}}}}),
      vless(id, {{"security", "tls"}, {"tlsSettings", {{"allowInsecure", true}}}}),
      vless(id, {{"security", "tls"}, {"tlsSettings", {{"pinnedPeerCertSha256", "abcd"}}}}),
      vless(id, {{"security", "tls"}, {"tlsSettings", {{"fingerprint", "netscape"}}}}),
      vless(id, {{"security", "reality"}, {"realitySettings", {{"publicKey", ""}}}}),
      vless(id, {{"security", "reality"}, {"realitySettings", {{"publicKey", kKey}, {"shortId", "abc"}}}}),
      vless(id, {{"security", "reality"},
                 {"realitySettings", {{"publicKey", kKey}, {"fingerprint", "unsafe"}}}}),
      vless(id, {{"network", "xhttp"}, {"xhttpSettings", {{"mode", "fast"}}}}),
      {{"tag", "x"}, {"protocol", "trojan"},
       {"settings", {{"servers", {{{"address", "h"}, {"port", 443}, {"password", ""}}}}}}},
      {{"tag", "x"}, {"protocol", "trojan"},
       {"settings", {{"servers", {{{"address", "h"}, {"port", 70000}, {"password", "p"}}}}}}},
      {{"tag", "x"}, {"protocol", "shadowsocks"},
       {"settings", {{"servers", {{{"address", "h"}, {"port", 1}, {"method", "rc4-md5"}, {"password", "p"}}}}}}},
      {{"tag", "x"}, {"protocol", "shadowsocks"},
       {"settings", {{"servers", {{{"address", "h"}, {"port", 1}, {"method", "2022-blake3-aes-256-gcm"},
                                   {"password", "c2hvcnQ="}}}}}}},
      {{"tag", "x"}, {"protocol", "wireguard-ish"}},
  };
  for (const auto& outbound : bad) {
    // This accepts whatever reason the check gives, so a new entry should be valid in every
    // respect but the one it is about.
    EXPECT_NE(fakexray::checkConfig(document(outbound)), "") << outbound;
  }
}

TEST(FakeXrayConfigCheck, RefusesDuplicateTagsAndUnknownRuleTargets) {
  json doc = document(vless({{"id", "a"}, {"encryption", "none"}}, json::object()));
  // document() already adds a "direct" outbound, so this one repeats its tag.
  doc["outbounds"].push_back({{"tag", "direct"}, {"protocol", "freedom"}});
  EXPECT_EQ(fakexray::checkConfig(doc), "existing tag found: direct");
  // Built afresh, since the repeated tag would otherwise still be in the document and could be
  // reported instead.
  doc = document(vless({{"id", "a"}, {"encryption", "none"}}, json::object()));
  // The document defines no balancers, so no name can be found here.
  doc["routing"]["rules"].push_back({{"network", "udp"}, {"balancerTag", "auto"}});
  EXPECT_EQ(fakexray::checkConfig(doc), "balancer tag not found: auto");
}

}  // namespace
