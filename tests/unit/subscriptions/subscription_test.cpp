/*
 * Checks the subscription record and the repository that stores it. The first group covers the id
 * derived from a URL, the JSON form with its defaults and its errors, partial copies and the title
 * shown to the user. The second group runs the repository against a temporary KvStore, building
 * new repository objects to prove that changes reached the store. The two meet when the stored
 * list can't be parsed: the parser throws, and the repository loads as empty.
 */
#include "core/features/subscriptions/subscription.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/features/subscriptions/subscription_repository.hpp"
#include "core/l10n/l10n.hpp"
#include "core/storage/kv_store.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

using Json = nlohmann::ordered_json;

// The fixed addedAt keeps the JSON output and comparisons independent of when the test runs.
Subscription make(const std::string& url) {
  Subscription s;
  s.id = Subscription::idForUrl(url);
  s.url = url;
  s.addedAt = fromLocal(2025, 3, 1, 14, 5);
  return s;
}

TEST(Subscription, IdForUrl) {
  // An id is s, eight hex digits and the URL's length after trimming: "abc" ends in 3, the empty
  // URL in 0.
  EXPECT_EQ(Subscription::idForUrl("abc"), "s1a47e90b3");
  EXPECT_EQ(Subscription::idForUrl(""), "s811c9dc50");
  EXPECT_EQ(Subscription::idForUrl("  abc \n"), "s1a47e90b3");
  EXPECT_EQ(Subscription::idForUrl("\xD0\x96"), Subscription::idForUrl("Ж"));
  EXPECT_TRUE(Subscription::idForUrl("\xD0\x96").ends_with("2"));  // bytes, not characters
}

TEST(Subscription, JsonForm) {
  Subscription s = make("https://sub.example/x");
  s.meta.title = "T";
  s.lastError = "boom";
  const Json json = s.toJson();
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "url", "meta", "addedAt", "lastUpdatedAt",
                                            "lastError"}));
  EXPECT_EQ(json["meta"]["title"], "T");
  // Times are written as local time with milliseconds and no zone suffix.
  EXPECT_EQ(json["addedAt"], "2025-03-01T14:05:00.000");
  EXPECT_TRUE(json["lastUpdatedAt"].is_null());
  const auto list = Subscription::listFromJson(Subscription::listToJson({s, make("b")}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], s);
}

TEST(Subscription, ReadingDefaults) {
  // Taken before parsing, because an unreadable addedAt falls back to the current time and so
  // can't be earlier than this.
  const DateTime before = wallNow();
  const auto s = Subscription::fromJson(
      Json::parse(R"({"id":"s1","url":"u","lastUpdatedAt":null,"addedAt":"yesterday"})"));
  EXPECT_GE(s.addedAt, before);
  EXPECT_FALSE(s.lastUpdatedAt);
  EXPECT_TRUE(s.meta.routingEnabled);
  EXPECT_FALSE(s.meta.hideUrl);
  // A null meta counts as missing and gives the defaults, whereas a meta of the wrong type makes
  // the list throw.
  const auto t = Subscription::fromJson(Json::parse(R"({"id":"s1","url":"u","meta":null,
      "lastUpdatedAt":"2025-03-01T14:05:00.000","lastError":"e"})"));
  EXPECT_EQ(t.lastUpdatedAt, fromLocal(2025, 3, 1, 14, 5));
  EXPECT_EQ(t.lastError, "e");
}

// Each text breaks one thing: the syntax, the outer type, a required id or url, or the type of a
// nested field. A bad entry is reported by throwing, not skipped, but an empty string is simply an
// empty list.
TEST(Subscription, UnreadableLists) {
  for (const char* text :
       {"[", "{}", "[1]", R"([{"url":"u"}])", R"([{"id":1,"url":"u"}])",
        R"([{"id":"s","url":null}])", R"([{"id":"s","url":"u","lastUpdatedAt":5}])",
        R"([{"id":"s","url":"u","meta":[]}])", R"([{"id":"s","url":"u","meta":{"banner":"x"}}])",
        R"([{"id":"s","url":"u","meta":{"totalBytes":"1"}}])",
        R"([{"id":"s","url":"u","meta":{"perAppProxy":{"packages":[1]}}}])"}) {
    EXPECT_ANY_THROW(Subscription::listFromJson(text)) << text;
  }
  EXPECT_TRUE(Subscription::listFromJson("").empty());
}

TEST(Subscription, CopyWithKeepsOrClearsTheError) {
  const Subscription s = make("u");
  const auto failed = s.copyWith({.lastError = std::optional<std::string>("timeout")});
  EXPECT_EQ(failed.lastError, "timeout");
  const DateTime now = fromLocal(2025, 4, 1);
  SubscriptionMeta meta;
  meta.title = "new";
  // An empty optional given for lastError clears the error. Leaving the member out, as the rename
  // below does, keeps the old one.
  const auto refreshed = failed.copyWith(
      {.meta = meta, .lastUpdatedAt = now, .lastError = std::optional<std::string>{}});
  EXPECT_FALSE(refreshed.lastError);
  EXPECT_EQ(refreshed.lastUpdatedAt, now);
  EXPECT_EQ(refreshed.id, s.id);
  EXPECT_EQ(refreshed.addedAt, s.addedAt);
  const auto renamed = failed.copyWith({.url = "v"});
  EXPECT_EQ(renamed.lastError, "timeout");
  // The id stays that of the first URL; copyWith does not derive it again.
  EXPECT_EQ(renamed.id, s.id);
}

TEST(Subscription, DisplayTitleAndInterval) {
  Subscription s = make("https://Sub.Example:8443/path");
  s.meta.title = "  My VPN ";
  EXPECT_EQ(s.displayTitle(), "My VPN");
  s.meta.title = "   ";
  // A blank title falls back to the URL's host, in lower case and without the port.
  EXPECT_EQ(s.displayTitle(), "sub.example");
  EXPECT_EQ(s.updateInterval(), std::chrono::hours(24));
  s.meta.updateIntervalHours = 6;
  EXPECT_EQ(s.updateInterval(), std::chrono::hours(6));
  // The variable has to be set before resolve() so that the Russian fallback title is chosen for a
  // URL without a host.
  g_setenv("LANGUAGE", "ru", TRUE);
  L10n::instance().resetForTests();
  L10n::instance().resolve();
  EXPECT_EQ(make("not a url").displayTitle(), "Подписка");
  g_unsetenv("LANGUAGE");
}

// SubscriptionRepository is built without arguments and works on the shared KvStore instance, so
// SetUp must install one first. The empty directory list leaves nothing to migrate. TearDown drops
// the store before dir, a member of the fixture, is destroyed.
struct SubscriptionRepositoryTest : ::testing::Test {
  test::TempDir dir;
  void SetUp() override { KvStore::setInstance(KvStore::open(dir.file("zelk_store.json"), {})); }
  void TearDown() override { KvStore::setInstance(nullptr); }
};

TEST_F(SubscriptionRepositoryTest, UpsertAndRemove) {
  SubscriptionRepository repo;
  repo.upsert(make("a"));
  repo.upsert(make("b"));
  repo.upsert(make("a").copyWith({.lastError = std::optional<std::string>("e")}));
  SubscriptionRepository reloaded;
  ASSERT_EQ(reloaded.getAll().size(), 2u);
  // Upserting a again replaces it and puts it last, so b now comes first.
  EXPECT_EQ(reloaded.getAll()[0].url, "b");
  EXPECT_EQ(reloaded.byId(Subscription::idForUrl("a"))->lastError, "e");
  reloaded.remove(Subscription::idForUrl("b"));
  EXPECT_FALSE(SubscriptionRepository().byId(Subscription::idForUrl("b")));
}

TEST_F(SubscriptionRepositoryTest, UnreadableStoreLoadsEmpty) {
  KvStore::instance().setString("saved_subscriptions", R"([{"id":"s"}])");
  EXPECT_TRUE(SubscriptionRepository().getAll().empty());
  // Loading must leave the unreadable text as it was, not overwrite it with an empty list.
  EXPECT_EQ(KvStore::instance().getString("saved_subscriptions"), R"([{"id":"s"}])");
}

}  // namespace
}  // namespace zelk
