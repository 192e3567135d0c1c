/*
 * Fetches subscriptions from a local HTTP server and checks what is sent, what is read back and
 * how failures are worded. The fixture gives each of its tests a store in a temporary directory
 * and a client that connects directly, and runs the tasks in virtual time. The store and the
 * language are process-wide, so the fixture sets them before a test and resets them after it. The
 * device id ties the parts together: it is made on demand, kept in the store and sent as a header.
 * The body classifier is tested without the fixture, as it needs only a string.
 */
#include "core/features/keys/key_resolver.hpp"

#include <gtest/gtest.h>

#include "core/features/keys/device_id.hpp"
#include "core/l10n/l10n.hpp"
#include "core/net/http_client.hpp"
#include "core/storage/kv_store.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"
#include "support/fake_loop.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

using test::Reply;
using test::ServedRequest;

struct KeyResolverTest : test::FakeLoopTest {
  // Declared first, so the directory exists before the constructor opens the store in it and is
  // removed only after the destructor has let the store go.
  test::TempDir dir;
  test::LocalHttpServer server;
  HttpClient client{HttpClientOptions{.proxy = "DIRECT"}};

  KeyResolverTest() {
    KvStore::setInstance(KvStore::open(dir.file("zelk_store.json"), {}));
    // Fixed to English so that the expected messages do not depend on the machine's locale.
    L10n::instance().setLanguage(AppLanguage::en);
  }
  ~KeyResolverTest() override {
    L10n::instance().setLanguage(AppLanguage::system);
    KvStore::setInstance(nullptr);
  }
  // Turns the exception into its text. Success gives "no failure", which makes a wrong outcome
  // readable in the comparison.
  std::string failureOf(const std::string& path) {
    try {
      run(KeyResolver::fetchSubscription(client, server.url(path)));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }
};

TEST_F(KeyResolverTest, SendsTheDeviceHeadersAndReadsBodyAndMeta) {
  server.on("/sub", [](const ServedRequest&) {
    Reply reply;
    reply.body = "  vless://id@host:443#A\n";
    reply.headers = {{"profile-title", "Main"}, {"subscription-userinfo", "upload=1; total=10"}};
    return reply;
  });
  const ResolvedKey resolved = run(KeyResolver::fetchSubscription(client, server.url("/sub")));
  EXPECT_EQ(resolved.body, "vless://id@host:443#A");
  EXPECT_EQ(resolved.format, "список ссылок");
  EXPECT_EQ(resolved.meta.title, "Main");
  EXPECT_EQ(resolved.meta.totalBytes, 10);

  const auto& headers = server.requests().at(0).headers;
  EXPECT_EQ(headers.get("User-Agent"), "DovoVUR/1.5.1 (linux)");
  EXPECT_EQ(headers.get("x-device-os"), "Linux");
  // A missing header becomes an empty string and fails the length check instead of throwing.
  const std::string hwid = headers.get("x-hwid").value_or("");
  EXPECT_EQ(hwid.size(), 16u);
  EXPECT_EQ(hwid.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(KvStore::instance().getString("subscription_hwid"), hwid) << "kept across restarts";
  EXPECT_EQ(headers.get("x-ver-os"), DeviceId::osVersion());
  // Reads the newest log entry. The 21 bytes are the trimmed body; with its two spaces and line
  // break it had 24.
  EXPECT_EQ(vpnLogBuffer().back().message,
            "ℹ Подписка получена: 21 байт, content-type=text/plain, формат=список ссылок, "
            "заголовок=Main, routing=нет");
}

// "/missing" is never registered, so the server answers 404, and the three spaces of "/empty"
// count as nothing once trimmed. For the time-out only the start of the text is compared.
TEST_F(KeyResolverTest, FailuresCarryTheConnectionErrorPrefix) {
  server.on("/empty", [](const ServedRequest&) { return Reply{.body = "   "}; });
  server.on("/slow", [](const ServedRequest&) { return Reply{.hold = true}; });
  EXPECT_EQ(failureOf("/missing"),
            "Exception: Connection error: Exception: Failed to load config: HTTP 404");
  EXPECT_EQ(failureOf("/empty"),
            "Exception: Connection error: Exception: Received empty config from server");
  const std::string timeout = failureOf("/slow");
  EXPECT_EQ(timeout.rfind("Exception: Connection error: ", 0), 0u) << timeout;
}

TEST_F(KeyResolverTest, ShortStoredDeviceIdIsReplaced) {
  KvStore::instance().setString("subscription_hwid", "abc");
  // "abc" is shorter than the 16 characters of a valid id, so a new one is made; the second call
  // must return the same one.
  const std::string id = DeviceId::value();
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(DeviceId::value(), id);
}

TEST(SubscriptionBody, Kinds) {
  // A link anywhere makes a body a list, even after "hello", and leading blanks do not hide JSON.
  // "just words!" cannot pass for base64 because of its space and exclamation mark.
  const std::pair<const char*, const char*> cases[] = {
      {"", "пусто"},
      {"  \n", "пусто"},
      {"hello vless://x", "список ссылок"},
      {" {\"a\":1}", "JSON"},
      {"[1]", "JSON"},
      {"<html>", "HTML"},
      {"proxies:\n - a", "YAML"},
      {"port: 7890", "YAML"},
      {"dmxlc3M6Ly94\n", "base64"},
      {"just words!", "неизвестный формат"},
  };
  for (const auto& [body, kind] : cases) EXPECT_EQ(describeSubscriptionBody(body), kind) << body;
}

TEST_F(KeyResolverTest, ImportFailureMessages) {
  // Base64 is a readable format, so the message blames the servers in it; for HTML, an unknown
  // kind or an empty body it names the format instead.
  EXPECT_EQ(describeImportFailure({"", {}, "base64"}), "The subscription has no supported servers.");
  EXPECT_EQ(describeImportFailure({"", {}, "HTML"}),
            "The server returned the subscription as HTML – the app can't read this format. "
            "See Settings → Logs for details.");
  EXPECT_EQ(describeImportFailure({"", {}, "неизвестный формат"}),
            "The server returned the subscription as unknown format – the app can't read this "
            "format. See Settings → Logs for details.");
  L10n::instance().setLanguage(AppLanguage::ru);
  EXPECT_EQ(describeImportFailure({"", {}, "пусто"}),
            "Сервер вернул подписку как пусто – такой формат приложение не читает. Подробности в "
            "«Настройки → Логи».");
}

}  // namespace
}  // namespace zelk
