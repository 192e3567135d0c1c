// The logs screen's model: the VPN log, then the core log's last lines, with
// the labels a person reads, and what refresh, clear and copy do.
#include "core/services/logs_model.hpp"

#include <gtest/gtest.h>

#include "support/fake_loop.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

// The VPN log buffer is shared by the whole process, so it is cleared before and after each test
// to keep entries from leaking between them. The member dir must stay above coreLog, whose
// initialiser uses it.
struct LogsModelTest : test::FakeLoopTest {
  test::TempDir dir;
  std::string coreLog = dir.file("xray-error.log");
  LogsModelTest() { vpnLogBuffer().clear(); }
  ~LogsModelTest() override { vpnLogBuffer().clear(); }

  // Joins label and message and leaves out the time, which differs from run to run.
  std::vector<std::string> shown(const LogsModel& model) const {
    std::vector<std::string> out;
    for (const auto& e : model.entries()) {
      out.push_back(std::string(labelOf(displayLevelOf(e))) + " " + e.message);
    }
    return out;
  }
};

TEST_F(LogsModelTest, EmptyWithoutLogsOrCoreFile) {
  LogsModel model(coreLog);
  run(model.open());
  EXPECT_TRUE(model.entries().empty());
  EXPECT_EQ(model.copyAllText(), "");
}

TEST_F(LogsModelTest, VpnLogThenTheCoreTailWithLabels) {
  logVpnInfo("Подключение");
  logVpnError("Сбой", "timeout");
  std::string lines;
  for (int i = 1; i <= 1000; ++i) {
    // Each line is followed by an empty one and one of spaces. If those counted, they would use up
    // part of the tail.
    lines += "line " + std::to_string(i) + (i == 999 ? " [Warning] slow" : "") +
             (i == 1000 ? " [Error] failed" : "") + "\n\n   \n";
  }
  test::writeFile(coreLog, lines);
  LogsModel model(coreLog);
  run(model.open());
  const auto rows = shown(model);
  ASSERT_EQ(rows.size(), 2u + 200u);
  EXPECT_EQ(rows[0], "INFO ℹ Подключение");
  EXPECT_EQ(rows[1], "ERROR ✗ Сбой: timeout");
  EXPECT_EQ(rows[2], "INFO ядро: line 801");
  EXPECT_EQ(rows[200], "WARN ядро: line 999 [Warning] slow");
  EXPECT_EQ(rows[201], "ERROR ядро: line 1000 [Error] failed");
}

TEST_F(LogsModelTest, ClearEmptiesTheLogButNotTheCoreFile) {
  logVpnInfo("first");
  test::writeFile(coreLog, "core says hi\n");
  LogsModel model(coreLog);
  run(model.open());
  logVpnInfo("later");
  EXPECT_EQ(model.entries().size(), 2u);  // a snapshot
  run(model.refresh());
  EXPECT_EQ(shown(model),
            (std::vector<std::string>{"INFO ℹ first", "INFO ℹ later", "INFO ядро: core says hi"}));
  const auto& e = model.entries();
  // The times are taken from the entries themselves, because the clock cannot be predicted.
  EXPECT_EQ(model.copyAllText(), "[" + e[0].timeStr() + "] ℹ first\n[" + e[1].timeStr() +
                                     "] ℹ later\n[" + e[2].timeStr() + "] ядро: core says hi");

  // Empties both the model's rows and the shared buffer. The file stays, which is why the refresh
  // below brings back the core line but neither VPN entry.
  model.clear();
  EXPECT_TRUE(model.entries().empty());
  EXPECT_TRUE(vpnLogBuffer().empty());
  EXPECT_TRUE(test::fileExists(coreLog));
  run(model.refresh());
  EXPECT_EQ(shown(model), std::vector<std::string>{"INFO ядро: core says hi"});
}

// The core log is read asynchronously: a clear() made while the read is on
// its way is not undone when it ends.
TEST_F(LogsModelTest, AClearDuringTheReadStays) {
  test::writeFile(coreLog, "core says hi\n");
  LogsModel model(coreLog);
  TaskScope scope;
  scope.spawn(model.open());
  model.clear();
  // Waits until open() has ended; checked earlier, the empty list would prove nothing.
  runLoopUntil([&] { return scope.size() == 0; });
  EXPECT_TRUE(model.entries().empty());
  // The clear affects just the read that was under way, so a later refresh shows the file again.
  run(model.refresh());
  EXPECT_EQ(shown(model), std::vector<std::string>{"INFO ядро: core says hi"});
}

}  // namespace
}  // namespace zelk
