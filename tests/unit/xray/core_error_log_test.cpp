// The core's error log: rotated by rename before a start, copied and
// truncated past its limit while a core runs, private whatever the umask,
// and read back from its end only.
#include "core/services/xray/core_error_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fake_loop.hpp"
#include "support/temp_dir.hpp"

namespace zelk::coreerrorlog {
namespace {

using namespace std::chrono_literals;

unsigned modeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

struct CoreErrorLogTest : test::FakeLoopTest {
  test::TempDir dir;
  std::string log = dir.file("xray-error.log");
  mode_t oldMask = ::umask(0);  // the worst case: nothing masked
  ~CoreErrorLogTest() override { ::umask(oldMask); }
};

TEST_F(CoreErrorLogTest, BeforeAStartTheLogMovesAsideAndANewPrivateOneIsMade) {
  prepareForStart(log);  // first start: nothing to move
  EXPECT_EQ(modeOf(log), 0600u);
  EXPECT_FALSE(test::fileExists(previousFile(log)));

  test::writeFile(log, "run 1\n");
  ::chmod(log.c_str(), 0666);  // as the core itself would have made it
  test::writeFile(previousFile(log), "run 0\n");
  prepareForStart(log);
  EXPECT_EQ(test::readFile(previousFile(log)), "run 1\n") << "one older file is kept";
  EXPECT_EQ(modeOf(previousFile(log)), 0600u);
  EXPECT_EQ(test::readFile(log), "");
  EXPECT_EQ(modeOf(log), 0600u);

  prepareForStart(log);  // an empty log is not worth keeping over the older one
  EXPECT_EQ(test::readFile(previousFile(log)), "run 1\n");
}

TEST_F(CoreErrorLogTest, PastTheLimitTheLogIsCopiedThenTruncatedInPlace) {
  prepareForStart(log);
  test::writeFile(log, std::string(100, 'a') + "\n");
  EXPECT_FALSE(run(trimIfLarge(log, 200)));
  EXPECT_EQ(test::readFile(log).size(), 101u);

  const std::string big(300, 'b');
  test::writeFile(log, big);
  struct stat before {};
  ::stat(log.c_str(), &before);
  EXPECT_TRUE(run(trimIfLarge(log, 200)));
  EXPECT_EQ(test::readFile(previousFile(log)), big);
  EXPECT_EQ(modeOf(previousFile(log)), 0600u);
  struct stat after {};
  ::stat(log.c_str(), &after);
  EXPECT_EQ(after.st_size, 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the core keeps writing to the same file";

  std::remove(log.c_str());
  EXPECT_FALSE(run(trimIfLarge(log, 200))) << "a missing log is no error";
  EXPECT_TRUE(uncaughtErrors().empty());
}

TEST_F(CoreErrorLogTest, WhileACoreRunsTheCheckComesEveryInterval) {
  prepareForStart(log);
  TaskScope scope;
  scope.spawn(keepSmall(log, 10, 30s));
  test::writeFile(log, std::string(50, 'x'));
  runFor(29s);
  EXPECT_EQ(test::readFile(log).size(), 50u);
  runFor(2s);
  EXPECT_EQ(test::readFile(log).size(), 0u);
  EXPECT_EQ(test::readFile(previousFile(log)).size(), 50u);
  scope.close();
}

TEST_F(CoreErrorLogTest, TheTailComesFromTheEndOfTheFileOnly) {
  EXPECT_EQ(run(readTail(log, 200)), std::nullopt) << "no file";

  struct Case {
    std::string text;
    size_t maxLines, maxBytes;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a\n\n  \nb\r\nc", 200, kTailBytes, {"a", "b", "c"}},
      {"1\n2\n3\n4\n", 2, kTailBytes, {"3", "4"}},
      // The window starts inside "second": only whole lines are shown.
      {"first\nsecond\nthird\n", 200, 10, {"third"}},
      {"", 200, kTailBytes, {}},
  };
  for (const auto& c : cases) {
    test::writeFile(log, c.text);
    EXPECT_EQ(run(readTail(log, c.maxLines, c.maxBytes)), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace zelk::coreerrorlog
