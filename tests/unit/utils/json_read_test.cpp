// Outside text nested deeper than the JSON reader allows is refused exactly
// as malformed text is, by every reader of such text. The deepest shape is the
// one that once ended the program: 100,000 levels inside a share link.
#include "core/utils/json_read.hpp"

#include <gtest/gtest.h>
#include <glib.h>

#include <functional>
#include <string>

#include "core/features/account/account_answers.hpp"
#include "core/features/profiles/json_fields.hpp"
#include "core/features/profiles/profile.hpp"
#include "core/features/profiles/profile_factory.hpp"
#include "core/features/routing/routing_profile.hpp"
#include "core/features/subscriptions/subscription.hpp"
#include "core/features/update/app_update_info.hpp"
#include "core/services/xray/xray_outbound.hpp"
#include "core/utils/errors.hpp"

namespace zelk {
namespace {

// Wraps `inner` in `levels` arrays, so nested(2) gives [[1]]. The count must not be negative,
// because the cast to size_t would turn it into a huge length.
std::string nested(int levels, const std::string& inner = "1") {
  return std::string(static_cast<size_t>(levels), '[') + inner +
         std::string(static_cast<size_t>(levels), ']');
}

// g_base64_encode returns a new buffer that the caller owns, so the text is copied into a string
// before g_free releases it.
std::string base64(const std::string& text) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out = encoded;
  g_free(encoded);
  return out;
}

// True when `read` throws `Error`, the reader's own refusal.
template <class Error, class Read>
bool refusedWith(Read read) {
  // Only `Error` and types derived from it count. Any other exception passes through and fails the
  // test, and a normal return gives false.
  try {
    read();
  } catch (const Error&) {
    return true;
  }
  return false;
}

TEST(JsonReadTest, NestingIsCountedOutsideStringsOnly) {
  // 64 levels are the deepest accepted and 65 the first refused.
  EXPECT_FALSE(jsonread::nestsDeeperThan(nested(64)));
  EXPECT_TRUE(jsonread::nestsDeeperThan(nested(65)));
  EXPECT_TRUE(jsonread::nestsDeeperThan(R"({"a":)" + nested(65) + "}"));
  // Brackets inside strings, escaped quotes included, are text.
  EXPECT_FALSE(jsonread::nestsDeeperThan("[\"" + std::string(100, '[') + "\\\"" +
                                         std::string(100, '{') + "\"]"));
  EXPECT_EQ(jsonread::parseOrDiscarded(nested(64)).size(), 1u);
  EXPECT_TRUE(jsonread::parseOrDiscarded(nested(65)).is_discarded());
  EXPECT_TRUE(jsonread::parseOrDiscarded("not json").is_discarded());
  // Too much depth gives the JSON library's own parse_error, so a caller that already catches it
  // for malformed text needs no second case.
  EXPECT_THROW(jsonread::parse(nested(65)), nlohmann::json::parse_error);
  EXPECT_EQ(jsonread::parse(R"({"a":[1]})")["a"][0], 1);
}

// Each reader of outside text, given a too-deep value where it expects JSON,
// answers as it answers malformed JSON.
TEST(JsonReadTest, EveryReaderRefusesDeepNestingAsMalformedText) {
  const std::string deep = nested(100000);
  // The closing brace is added after the deep value, so the whole is well-formed JSON and only its
  // depth can make the JSON reader refuse it.
  const std::string vmess = R"({"v":"2","add":"h.example","port":"443",)"
                            R"("id":"b831381d-6324-4d53-ad4f-8cda48b30811","ps":)" +
                            deep + "}";
  // Readers refuse in different ways: no value, an empty list, a left-out member or an exception.
  // Each entry therefore brings its own check, which returns true for a refusal. The lambdas hold
  // `deep` and `vmess` by reference, so the table must not outlive them.
  struct Reader {
    const char* name;
    std::function<bool()> refuses;
  };
  const std::vector<Reader> readers = {
      {"vmess outbound", [&] { return !XrayOutbound::fromLink("vmess://" + base64(vmess), "t"); }},
      {"hysteria2 finalmask",
       [&] {
         const auto outbound =
             XrayOutbound::fromLink(R"(hy2://p@h.example:443?fm={"a":)" + deep + "}", "t");
         // Only the optional part may be lost: the link must still give an outbound with its
         // stream settings.
         return outbound && !outbound->at("streamSettings").contains("finalmask");
       }},
      {"xhttp extra",
       [&] {
         const auto outbound = XrayOutbound::fromLink(
             R"(vless://id@h.example:443?type=xhttp&extra={"a":)" + deep + "}", "t");
         // The same rule one level down: xhttpSettings must survive without its `extra` member.
         return outbound && !outbound->at("streamSettings").at("xhttpSettings").contains("extra");
       }},
      {"share links", [&] { return ProfileFactory::fromAllKeys("vmess://" + base64(vmess)).empty(); }},
      {"routing header", [&] { return !RoutingProfile::parseHeader(R"({"Name":)" + deep + "}"); }},
      {"account answer", [&] { return account_answers::keys(200, R"({"items":)" + deep + "}").empty(); }},
      {"update answer",
       [&] {
         // The reader has to turn the failure into its own error type. A bare parse_error would
         // escape refusedWith and fail the test.
         return refusedWith<FormatError>([&] { AppUpdateInfo::parse(R"({"latest":)" + deep + "}"); });
       }},
      {"stored servers",
       [&] {
         // The deep value is the single item of a list, so the outer shape is the expected one and
         // the refusal concerns what is inside.
         return refusedWith<json_fields::JsonFieldError>(
             [&] { Profile::listFromJson("[" + deep + "]"); });
       }},
      {"stored subscriptions",
       [&] {
         return refusedWith<json_fields::JsonFieldError>(
             [&] { Subscription::listFromJson("[" + deep + "]"); });
       }},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    EXPECT_TRUE(reader.refuses());
  }
}

}  // namespace
}  // namespace zelk
