/*
 * Checks the saved list of profiles: its order after each kind of change, the choice of the active
 * profile and what reaches the store. A repository reads the store when it is constructed and
 * writes after changes, so the tests build a second one to see what was really saved. The store is
 * a process-wide instance that must be set before any repository is made.
 */
#include "core/features/profiles/profile_repository.hpp"

#include <gtest/gtest.h>

#include "core/storage/kv_store.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

Profile make(const std::string& id, std::optional<std::string> subscriptionId = {}) {
  Profile p;
  p.id = id;
  // The name equals the id, so a test can tell an original from a renamed copy with the same id.
  p.name = id;
  p.host = "h";
  p.port = 443;
  p.rawKey = "vless://u@h:443#" + id;
  p.subscriptionId = std::move(subscriptionId);
  return p;
}

std::vector<std::string> ids(const std::vector<Profile>& profiles) {
  std::vector<std::string> out;
  for (const auto& p : profiles) out.push_back(p.id);
  return out;
}

struct ProfileRepositoryTest : ::testing::Test {
  test::TempDir dir;
  void SetUp() override { reopenStore(); }
  void TearDown() override { KvStore::setInstance(nullptr); }
  // Opens the same file again, so a repository made afterwards sees only what had been written to
  // disk.
  void reopenStore() { KvStore::setInstance(KvStore::open(dir.file("zelk_store.json"), {})); }
  KvStore& store() { return KvStore::instance(); }
};

TEST_F(ProfileRepositoryTest, ChangesAreStoredAndReloaded) {
  ProfileRepository repo;
  repo.addOrReplace(make("a"));
  repo.addOrReplace(make("b"));
  // A new profile goes to the front, but one with a known id is replaced where it stands, so "a"
  // stays second.
  repo.addOrReplace(make("a").copyWith({.name = "renamed"}));
  EXPECT_EQ(ids(repo.getAll()), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(repo.containsId("a"));
  reopenStore();
  ProfileRepository reloaded;
  ASSERT_EQ(reloaded.getAll().size(), 2u);
  EXPECT_EQ(reloaded.getAll()[1].name, "renamed");
  reloaded.remove("b");
  reloaded.remove("missing");
  EXPECT_EQ(ids(ProfileRepository().getAll()), (std::vector<std::string>{"a"}));
}

// A paste of many links: the same list as adding them one by one.
TEST_F(ProfileRepositoryTest, AddingManyAtOnceKeepsTheOneByOneOrder) {
  // Traced from a, b, c: n1 goes to the front, b is replaced in place, n2 goes before n1, and the
  // second n1 only changes the name. Adding in bulk must keep this order, although it puts later
  // links first.
  const std::vector<Profile> pasted = {make("n1"), make("b").copyWith({.name = "b2"}), make("n2"),
                                       make("n1").copyWith({.name = "n1 again"})};
  ProfileRepository one;
  one.replaceAll({make("a"), make("b"), make("c")});
  for (const Profile& p : pasted) one.addOrReplace(p);
  const std::vector<Profile> expected = one.getAll();
  ProfileRepository all;
  all.replaceAll({make("a"), make("b"), make("c")});
  all.addOrReplaceAll(pasted);
  EXPECT_EQ(ids(all.getAll()), (std::vector<std::string>{"n2", "n1", "a", "b", "c"}));
  EXPECT_EQ(all.getAll(), expected);
  reopenStore();
  EXPECT_EQ(ProfileRepository().getAll(), expected);
}

TEST_F(ProfileRepositoryTest, ActiveProfile) {
  ProfileRepository repo;
  EXPECT_FALSE(repo.getActive());
  repo.replaceAll({make("a"), make("b")});
  // Without a valid active id the first profile is active. The same happens after the active one
  // is removed or the id is set to "".
  EXPECT_EQ(repo.getActive()->id, "a");
  repo.setActiveId("b");
  EXPECT_EQ(repo.getActive()->id, "b");
  repo.remove("b");
  EXPECT_EQ(repo.getActive()->id, "a");
  repo.setActiveId("");
  EXPECT_EQ(repo.getActive()->id, "a");
}

TEST_F(ProfileRepositoryTest, SubscriptionBlockStaysWhereItWas) {
  ProfileRepository repo;
  repo.replaceAll({make("k1"), make("k2"), make("k3"), make("s-1", "s"), make("s-2", "s"),
                   make("s-3", "s"), make("k4"), make("k5")});
  // The new block starts where the old one did, at index 3, even though it shrinks from three
  // profiles to one. A subscription with no profiles yet goes to the front, as "t" does next.
  repo.replaceForSubscription("s", {make("s-9", "s")});
  EXPECT_EQ(ids(repo.getAll()), (std::vector<std::string>{"k1", "k2", "k3", "s-9", "k4", "k5"}));
  repo.replaceForSubscription("t", {make("t-1", "t"), make("t-2", "t")});
  EXPECT_EQ(ids(repo.bySubscription("t")), (std::vector<std::string>{"t-1", "t-2"}));
  EXPECT_EQ(repo.getAll()[0].id, "t-1");
  repo.removeBySubscription("s");
  EXPECT_FALSE(repo.containsId("s-9"));
  EXPECT_EQ(ids(ProfileRepository().getAll()),
            (std::vector<std::string>{"t-1", "t-2", "k1", "k2", "k3", "k4", "k5"}));
}

TEST_F(ProfileRepositoryTest, ABodyWithTheSameServerTwiceStoresItOnce) {
  ProfileRepository repo;
  repo.replaceForSubscription(
      "s", {make("s-a", "s"), make("s-b", "s"), make("s-a", "s").copyWith({.name = "later"})});
  ASSERT_EQ(ids(repo.getAll()), (std::vector<std::string>{"s-a", "s-b"}));
  // The name "s-a" and not "later" shows that the first of two equal ids is kept.
  EXPECT_EQ(repo.getAll()[0].name, "s-a");
}

TEST_F(ProfileRepositoryTest, UnreadableStoredListLoadsEmptyAndStaysUntilTheNextSave) {
  // One bad entry makes the whole list unreadable, as in the last text, where the first entry
  // alone would load. Loading must not write, or the stored text would be lost before the user
  // changes anything.
  for (const char* stored : {"not json", "{}", "[1]", R"([{"id":"a"},{"port":"1"}])"}) {
    store().setString("saved_profiles", stored);
    ProfileRepository repo;
    EXPECT_TRUE(repo.getAll().empty()) << stored;
    EXPECT_EQ(store().getString("saved_profiles"), stored);
  }
  ProfileRepository repo;
  repo.addOrReplace(make("a"));
  // The first change saves the list in memory, so the unreadable text is replaced by a list of
  // one.
  EXPECT_EQ(Profile::listFromJson(*store().getString("saved_profiles")).size(), 1u);
}

TEST(ProfileRepositoryWithoutStore, IsAStateError) {
  // The constructor needs the store, so an instance left by another test would hide the error.
  KvStore::setInstance(nullptr);
  EXPECT_ANY_THROW(ProfileRepository());
}

}  // namespace
}  // namespace zelk
