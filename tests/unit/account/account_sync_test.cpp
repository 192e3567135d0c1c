/*
 * Checks the plan that brings a device's subscriptions in line with the account's keys. Each table
 * row gives the device's subscriptions, the keys and the set known from before; the helpers turn
 * these into ids and keys for planSync, whose three results are then compared. The known set is
 * what separates subscriptions the account manages from those added by hand, which must stay
 * untouched.
 */
#include "core/features/account/account_sync.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/features/subscriptions/subscription.hpp"

namespace zelk {
namespace {

using Urls = std::vector<std::string>;

// URLs that map to the same id collapse into one entry, at the place of the first.
OrderedSet ids(const Urls& urls) {
  OrderedSet set;
  for (const auto& url : urls) set.insert(Subscription::idForUrl(url));
  return set;
}

struct K {
  const char* url;
  bool active;
};

// Ids count up from 1 in row order, and the fields not set here keep their defaults.
std::vector<AccountKey> keysOf(const std::vector<K>& keys) {
  std::vector<AccountKey> result;
  int64_t id = 1;
  for (const auto& k : keys) {
    AccountKey key;
    key.id = id++;
    key.subscriptionUrl = k.url;
    key.active = k.active;
    result.push_back(key);
  }
  return result;
}

TEST(PlanSync, Table) {
  const std::string a = "https://sub.example/a", b = "https://sub.example/b",
                    c = "https://sub.example/c", x = "https://sub.example/x",
                    hand = "https://other.example/mine";
  struct Case {
    const char* what;
    Urls existing;  // on the device
    std::vector<K> keys;
    Urls known;
    Urls toImport, toRemove, newKnown;
  };
  // In the row on order, a is known but absent from the device, so it is imported again along with
  // b; x has no key and goes. Known turns from c, x, a into c, a, b.
  const Case cases[] = {
      {"an active key missing on the device is imported; an inactive one is not",
       {hand},
       {{a.c_str(), true}, {b.c_str(), false}},
       {},
       {a},
       {},
       {a}},
      {"a known subscription whose key is gone is removed",
       {a, x, hand},
       {{a.c_str(), true}},
       {a, x},
       {},
       {x},
       {a}},
      {"an active key the user added by hand is neither imported nor taken over",
       {a},
       {{a.c_str(), true}},
       {},
       {},
       {},
       {}},
      {"an inactive key keeps its known subscription", {b}, {{b.c_str(), false}}, {b}, {}, {}, {b}},
      {"surrounding spaces do not make another subscription",
       {a},
       {{"  https://sub.example/a \n", true}},
       {},
       {},
       {},
       {}},
      {"keys sharing a subscription are imported as delivered, known once",
       {},
       {{" https://sub.example/a", true}, {a.c_str(), true}},
       {},
       {" https://sub.example/a", a},
       {},
       {a}},
      {"known keep their order; new ones follow; a failed import stays in its place",
       {c, x},
       {{a.c_str(), true}, {b.c_str(), true}, {c.c_str(), true}},
       {c, x, a},
       {a, b},
       {x},
       {c, a, b}},
      {"no keys at all: every known subscription goes", {a, b, hand}, {}, {b, a}, {}, {b, a}, {}},
  };
  for (const auto& t : cases) {
    const SyncPlan plan = planSync(ids(t.existing), keysOf(t.keys), ids(t.known));
    // Imports are compared as raw URLs, spaces included, and the other two results as ids. Order
    // counts in all three.
    EXPECT_EQ(plan.toImport, t.toImport) << t.what;
    EXPECT_EQ(plan.toRemove.items(), ids(t.toRemove).items()) << t.what;
    EXPECT_EQ(plan.known.items(), ids(t.newKnown).items()) << t.what;
  }
}

TEST(OrderedSetTest, KeepsFirstPlace) {
  OrderedSet set{"b", "a", "b"};
  EXPECT_FALSE(set.insert("a"));
  EXPECT_TRUE(set.insert("c"));
  EXPECT_EQ(set.items(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(set.contains("a"));
  EXPECT_FALSE(set.contains("d"));
}

}  // namespace
}  // namespace zelk
