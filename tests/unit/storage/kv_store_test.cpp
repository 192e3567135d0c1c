/*
 * Tests a key-value store kept as one JSON file: what it loads, when it writes and what reaches
 * the disk. Setters change memory at once and leave the file alone; a later turn of the GLib main
 * loop starts one write for the changes gathered so far. flush() and the destructor finish pending
 * work without waiting for such a turn, and an open Batch holds it back. The writes() counter lets
 * tests wait for a write and prove that changes were merged. Tests that need the process-wide
 * instance reset it to null afterwards.
 */
#include "core/storage/kv_store.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "core/async/run.hpp"
#include "core/storage/paths.hpp"
#include "core/storage/store_lock.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

using test::fileExists;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Gives each test its own folder and an empty log buffer, which is shared by the process. The file
// path is built from dir, so dir has to be declared first. A store from open() belongs to the test
// and is not the shared instance.
struct KvStoreTest : ::testing::Test {
  TempDir dir;
  std::string file = dir.file("zelk_store.json");
  void SetUp() override { vpnLogBuffer().clear(); }
  std::unique_ptr<KvStore> open() { return KvStore::open(file, {dir.file("mmkv")}); }
  // Searches for a part of the message, so that details added around the text do not matter.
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
  // The mask strips the file type bits that stat reports along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fileExists(file + ".tmp"));
}

// Whatever the umask lets through, the data folder is the user's alone.
TEST_F(KvStoreTest, UnderAnOpenUmaskTheDataFolderAndItsFilesArePrivate) {
  test::TempDataHome home;
  // The umask belongs to the whole process, so the old one is restored once the files exist.
  const mode_t old = ::umask(0);
  {
    // Declared first in the block, the lock outlives the store, which is dropped by
    // setInstance(nullptr) while the lock is still held.
    const auto lock = StoreLock::tryAcquire(paths::applicationSupportDir());
    KvStore::init().setString("k", "v");
    KvStore::flushInstance();
    KvStore::setInstance(nullptr);
  }
  ::umask(old);
  const auto modeOf = [](const std::string& path) {
    struct stat st {};
    // A missing file gives 0, which matches no expected mode and so fails the check.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
  };
  const std::string dir = paths::applicationSupportDir();
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir + "/" + KvStore::kFileName), 0600u);
  EXPECT_EQ(modeOf(dir + "/" + StoreLock::kFileName), 0600u);
}

TEST_F(KvStoreTest, PeekReadsOneTextBeforeTheStoreIsOpen) {
  struct Case {
    const char* contents;  // nullptr: no file
    std::optional<std::string> expected;
  };
  // With a repeated key the last value wins. A key that appears only inside another string's text
  // is not taken, and in the "\\" row the escaped backslash must not hide the quote that ends the
  // string.
  const Case cases[] = {
      {R"({"x":true,"app_language":"ru"})", "ru"},
      {R"({"app_language":"en","app_language":"ru"})", "ru"},
      {R"({"app_language":true})", std::nullopt},
      {R"({"app_language" : "en", "x":"{\"app_language\":\"ru\"}"})", "en"},
      {R"({"x":"\\","app_language":"ru"})", "ru"},
      {R"({"other":"ru"})", std::nullopt},
      {"not json", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // Removes the previous case's file, so that the row without contents really has none.
    std::remove(file.c_str());
    if (c.contents != nullptr) writeFile(file, c.contents);
    EXPECT_EQ(KvStore::peekString(file, "app_language"), c.expected)
        << (c.contents ? c.contents : "no file");
  }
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
  store->flush();
  // The first write after loading drops the number, the null and the array for good, since only
  // text and booleans were kept in memory.
  EXPECT_EQ(readFile(file), R"({"b":"x","c":true,"z":"1"})");
}

TEST_F(KvStoreTest, UpdatedKeyKeepsItsPlaceAndRemoveRewrites) {
  auto store = open();
  store->setString("one", "1");
  store->setBool("two", true);
  store->setString("one", "uno \"quoted\"\n");
  store->flush();
  // "one" was set again after "two" but keeps its first place, and the quote and line break are
  // escaped.
  EXPECT_EQ(readFile(file), R"({"one":"uno \"quoted\"\n","two":true})");
  store->remove("one");
  store->flush();
  EXPECT_EQ(readFile(file), R"({"two":true})");
  auto again = open();
  EXPECT_TRUE(again->getBool("two"));
}

TEST_F(KvStoreTest, UnchangedValueAndAbsentKeyDoNotTouchTheFile) {
  auto store = open();
  store->setString("k", "v");
  store->flush();
  writeFile(file, "sentinel");  // any write would replace this
  store->setString("k", "v");
  store->remove("absent");
  store->flush();
  EXPECT_EQ(readFile(file), "sentinel");
}

TEST_F(KvStoreTest, TypeMismatchReadsAsNothingOrFalse) {
  auto store = open();
  store->setBool("flag", true);
  store->setString("text", "true");
  EXPECT_EQ(store->getString("flag"), std::nullopt);
  // The text "true" is not converted to a boolean.
  EXPECT_FALSE(store->getBool("text"));
  EXPECT_FALSE(store->getBool("absent"));
}

// The flag logs tells whether the log must mention the problem. Valid JSON that is not an object
// is replaced without a message; text that does not parse is logged, and so is the byte 0xFF,
// which is invalid in UTF-8.
struct BrokenCase {
  const char* content;
  bool logs;
};

class KvStoreBrokenTest : public KvStoreTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(KvStoreBrokenTest, UnreadableStoreIsMovedAsideAndReplaced) {
  writeFile(file, GetParam().content);
  auto store = open();
  EXPECT_EQ(readFile(file), "{}");
  // The old contents survive byte for byte next to the new file.
  EXPECT_EQ(readFile(file + ".broken"), GetParam().content);
  EXPECT_EQ(logged("Хранилище не читается, начинаем с чистого листа"), GetParam().logs);
}

INSTANTIATE_TEST_SUITE_P(Cases, KvStoreBrokenTest,
                         ::testing::Values(BrokenCase{"[1, 2]", false},
                                           BrokenCase{"\"text\"", false},
                                           BrokenCase{"not json", true},
                                           BrokenCase{"{\"a\":", true},
                                           BrokenCase{"{\"a\":\"\xff\"}", true}));

TEST_F(KvStoreTest, FailedWriteKeepsValueInMemoryAndLogs) {
  TempDir other;
  // A regular file stands where the folder should be, so creating anything below it fails,
  // whatever the user's permissions.
  const std::string blocked = other.file("dir-is-a-file");
  writeFile(blocked, "x");
  auto store = KvStore::open(blocked + "/zelk_store.json", {});
  EXPECT_TRUE(logged("Не удалось сохранить настройки"));
  // Drops the message from open(), so that the next check can only be met by the later write.
  vpnLogBuffer().clear();
  store->setString("k", "v");
  // Failed attempts count too: the first was made by open(), the second follows the setter.
  runLoopUntil([&] { return store->writes() == 2; });  // the worker's write failed too
  EXPECT_TRUE(logged("Не удалось сохранить настройки"));
  EXPECT_EQ(store->getString("k"), "v");
}

// --- writing: coalesced, on a worker, in order ---

TEST_F(KvStoreTest, ChangesOfOneTurnAreWrittenOnceOnALaterTurn) {
  auto store = open();
  ASSERT_EQ(store->writes(), 1u);  // the new file
  store->setString("a", "1");
  store->setBool("b", true);
  store->setString("a", "2");
  store->remove("b");
  store->setString("c", "3");
  EXPECT_EQ(readFile(file), "{}") << "a setter never writes by itself";
  // Five changes add a single write to the one that created the file.
  runLoopUntil([&] { return store->writes() == 2; });
  EXPECT_EQ(readFile(file), R"({"a":"2","c":"3"})");
  store->flush();
  EXPECT_EQ(store->writes(), 2u) << "nothing was left to write";
}

TEST_F(KvStoreTest, FlushLeavesTheLatestStateOnDisk) {
  auto store = open();
  for (int n = 1; n <= 50; ++n) {
    store->setString("n", std::to_string(n));
    // One non-blocking turn after every tenth change lets a write start while newer values are
    // still to come. flush() must then leave 50 and not an older number.
    if (n % 10 == 0) g_main_context_iteration(nullptr, FALSE);  // writes start meanwhile
  }
  store->flush();
  EXPECT_EQ(readFile(file), R"({"n":"50"})");
  EXPECT_FALSE(fileExists(file + ".tmp"));
  EXPECT_EQ(KvStore::open(file, {})->getString("n"), "50");
}

TEST_F(KvStoreTest, DestroyingTheStoreWritesWhatIsPending) {
  {
    auto store = open();
    // No turn of the loop follows, so only the destructor can put this on disk.
    store->setString("last", "change");
  }
  EXPECT_EQ(readFile(file), R"({"last":"change"})");
}

TEST_F(KvStoreTest, ABatchHoldsChangesAcrossTurnsAndWritesThemOnce) {
  auto store = open();
  {
    KvStore::Batch batch(*store);
    store->setString("subscription", "s1");
    // Twenty turns give a scheduled write ample chance to start; none may while the batch is open.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    store->setString("servers", "a,b");
    {
      // Batches nest: closing the inner one must not release the changes, as the outer one is
      // still open.
      KvStore::Batch inner(*store);
      store->setString("selected", "a");
    }
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(readFile(file), "{}") << "nothing lands while a batch is open";
  }
  runLoopUntil([&] { return store->writes() == 2; });
  EXPECT_EQ(readFile(file), R"({"subscription":"s1","servers":"a,b","selected":"a"})");
}

// A reader that watches the file while changes stream in sees only whole
// files, and never an older value after a newer one.
TEST_F(KvStoreTest, AReaderSeesWholeFilesInOrder) {
  auto store = open();
  std::atomic<bool> done{false};
  // These two are written only by the reader thread and read here after join(), so they need no
  // lock; just the stop flag is atomic.
  std::vector<int> seen;
  std::string torn;
  std::thread reader([&] {
    while (!done) {
      const std::string text = readFile(file);
      try {
        const auto json = nlohmann::json::parse(text);
        if (json.contains("n")) seen.push_back(std::stoi(json["n"].get<std::string>()));
      } catch (const std::exception&) {
        torn = text;
      }
    }
  });
  const std::string padding(64 * 1024, 'x');  // writes long enough to be caught mid-way
  for (int n = 1; n <= 300; ++n) {
    store->setString("n", std::to_string(n));
    // The number is appended so that this value changes each round too; an unchanged one would not
    // count as a change.
    store->setString("padding", padding + std::to_string(n));
    g_main_context_iteration(nullptr, FALSE);
    // Pauses for 200 microseconds per round, giving the worker and the reader time to run between
    // changes.
    g_usleep(200);
  }
  store->flush();
  done = true;
  reader.join();
  EXPECT_EQ(torn, "");
  // Repeats are allowed, since the reader may see the same file several times; a step backwards is
  // not.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Compares only the beginning of the file, because the long padding follows.
  EXPECT_EQ(readFile(file).find(R"({"n":"300")"), 0u);
  EXPECT_LT(store->writes(), 302u) << "changes made while a write was in flight were coalesced";
}

TEST(KvStoreInstance, UseBeforeInitIsAStateError) {
  // An earlier test may have left an instance behind.
  KvStore::setInstance(nullptr);
  try {
    KvStore::instance();
    // Reached only if instance() returns instead of throwing.
    FAIL() << "expected a state error";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Bad state: KvStore.init() не вызван");
  }
}

TEST(KvStoreInstance, InitUsesTheApplicationSupportDirectory) {
  // Points the data folder at a temporary place, so it must exist before init() works out the
  // path.
  test::TempDataHome home;
  KvStore& store = KvStore::init();
  EXPECT_EQ(store.path(), home.appSupport() + "/zelk_store.json");
  EXPECT_EQ(readFile(store.path()), "{}");
  EXPECT_EQ(&KvStore::instance(), &store);
  // Drops the store while the temporary home still exists and leaves no instance for later tests.
  KvStore::setInstance(nullptr);
}

}  // namespace
}  // namespace zelk
