#include "core/storage/kv_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

using test::fileExists;
using test::readFile;
using test::TempDir;
using test::writeFile;

struct KvStoreTest : ::testing::Test {
  TempDir dir;
  std::string file = dir.file("zelk_store.json");
  void SetUp() override { vpnLogBuffer().clear(); }
  std::unique_ptr<KvStore> open() { return KvStore::open(file, {dir.file("mmkv")}); }
  bool logged(const std::string& text) {
    for (const auto& e : vpnLogBuffer()) {
      if (e.message.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(KvStoreTest, FirstStartCreatesEmptyObjectReadableOnlyByUser) {
  auto store = open();
  EXPECT_EQ(readFile(file), "{}");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fileExists(file + ".tmp"));
}

TEST_F(KvStoreTest, KeepsTextAndBooleansDropsOtherTypes) {
  writeFile(file, R"({"a": 1, "b": "x", "c": true, "d": null, "e": [1]})");
  auto store = open();
  EXPECT_EQ(store->getString("b"), "x");
  EXPECT_TRUE(store->getBool("c"));
  EXPECT_EQ(store->getString("a"), std::nullopt);
  EXPECT_EQ(readFile(file), R"({"a": 1, "b": "x", "c": true, "d": null, "e": [1]})")
      << "loading does not rewrite the file";
  store->setString("z", "1");
  EXPECT_EQ(readFile(file), R"({"b":"x","c":true,"z":"1"})");
}

TEST_F(KvStoreTest, UpdatedKeyKeepsItsPlaceAndRemoveRewrites) {
  auto store = open();
  store->setString("one", "1");
  store->setBool("two", true);
  store->setString("one", "uno \"quoted\"\n");
  EXPECT_EQ(readFile(file), R"({"one":"uno \"quoted\"\n","two":true})");
  store->remove("one");
  EXPECT_EQ(readFile(file), R"({"two":true})");
  auto again = open();
  EXPECT_TRUE(again->getBool("two"));
}

TEST_F(KvStoreTest, UnchangedValueAndAbsentKeyDoNotTouchTheFile) {
  auto store = open();
  store->setString("k", "v");
  writeFile(file, "sentinel");  // any write would replace this
  store->setString("k", "v");
  store->remove("absent");
  EXPECT_EQ(readFile(file), "sentinel");
}

TEST_F(KvStoreTest, TypeMismatchReadsAsNothingOrFalse) {
  auto store = open();
  store->setBool("flag", true);
  store->setString("text", "true");
  EXPECT_EQ(store->getString("flag"), std::nullopt);
  EXPECT_FALSE(store->getBool("text"));
  EXPECT_FALSE(store->getBool("absent"));
}

struct BrokenCase {
  const char* content;
  bool logs;
};

class KvStoreBrokenTest : public KvStoreTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(KvStoreBrokenTest, UnreadableStoreIsMovedAsideAndReplaced) {
  writeFile(file, GetParam().content);
  auto store = open();
  EXPECT_EQ(readFile(file), "{}");
  EXPECT_EQ(readFile(file + ".broken"), GetParam().content);
  EXPECT_EQ(logged("Хранилище не читается, начинаем с чистого листа"), GetParam().logs);
}

INSTANTIATE_TEST_SUITE_P(Cases, KvStoreBrokenTest,
                         ::testing::Values(BrokenCase{"[1, 2]", false}, BrokenCase{"\"text\"", false},
                                           BrokenCase{"not json", true}, BrokenCase{"{\"a\":", true},
                                           BrokenCase{"{\"a\":\"\xff\"}", true}));

TEST_F(KvStoreTest, FailedWriteKeepsValueInMemoryAndLogs) {
  TempDir other;
  const std::string blocked = other.file("dir-is-a-file");
  writeFile(blocked, "x");
  auto store = KvStore::open(blocked + "/zelk_store.json", {});
  EXPECT_TRUE(logged("Не удалось сохранить настройки"));
  store->setString("k", "v");
  EXPECT_EQ(store->getString("k"), "v");
}

TEST(KvStoreInstance, UseBeforeInitIsAStateError) {
  KvStore::setInstance(nullptr);
  try {
    KvStore::instance();
    FAIL() << "expected a state error";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Bad state: KvStore.init() не вызван");
  }
}

TEST(KvStoreInstance, InitUsesTheApplicationSupportDirectory) {
  test::TempDataHome home;
  KvStore& store = KvStore::init();
  EXPECT_EQ(store.path(), home.appSupport() + "/zelk_store.json");
  EXPECT_EQ(readFile(store.path()), "{}");
  EXPECT_EQ(&KvStore::instance(), &store);
  KvStore::setInstance(nullptr);
}

}  // namespace
}  // namespace zelk
