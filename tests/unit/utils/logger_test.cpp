/*
 * Checks the VPN log buffer and the GLib debug lines written beside it. A log call adds an entry
 * with a level, a prefixed message and a time taken from the wall clock. Buffer and clock are
 * shared by all tests here, so the fixture resets them around each one.
 */
#include "core/utils/logger.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zelk {
namespace {

// Entries left by an earlier test would shift the counts and indices checked below, and a fixed
// clock would reach later tests.
struct LoggerTest : ::testing::Test {
  void SetUp() override { vpnLogBuffer().clear(); }
  void TearDown() override { setWallClock({}); }
};

TEST_F(LoggerTest, KeepsAtMostFiveHundredEntries) {
  // The calls log 0 to 500, one more than fits, so the oldest entry is dropped and 1 comes first.
  for (int i = 0; i < 501; ++i) logVpnInfo(std::to_string(i));
  ASSERT_EQ(vpnLogBuffer().size(), 500u);
  EXPECT_EQ(vpnLogBuffer().front().message, "ℹ 1");
  EXPECT_EQ(vpnLogBuffer().back().message, "ℹ 500");
}

TEST_F(LoggerTest, ErrorPrefixAndOptionalErrorText) {
  logVpnError("startSession failed", std::runtime_error("boom"));
  logVpnError("startSession failed");
  EXPECT_EQ(vpnLogBuffer()[0].message, "✗ startSession failed: boom");
  EXPECT_EQ(vpnLogBuffer()[0].level, VpnLogLevel::error);
  EXPECT_EQ(vpnLogBuffer()[1].message, "✗ startSession failed");
}

TEST_F(LoggerTest, CoreLinesAreErrorsOnlyForWholeWords) {
  // Letter case does not matter, but a letter or underscore touching the word does: ERRORS, xERROR
  // and error_code stay info.
  const std::pair<const char*, VpnLogLevel> cases[] = {
      {"2025/01/01 [Error] app: failed", VpnLogLevel::error},
      {"fatal: cannot start", VpnLogLevel::error},
      {"ERRORS: none", VpnLogLevel::info},
      {"[Info] started", VpnLogLevel::info},
      {"xERROR", VpnLogLevel::info},
      {"error_code=1", VpnLogLevel::info},
  };
  for (const auto& [line, level] : cases) {
    logVpnCore(line);
    EXPECT_EQ(vpnLogBuffer().back().level, level) << line;
    EXPECT_EQ(vpnLogBuffer().back().message, std::string("ядро: ") + line);
  }
}

TEST_F(LoggerTest, TimeIsLocalWithLeadingZeros) {
  setWallClock([] { return fromLocal(2025, 3, 1, 9, 5, 5); });
  logVpnInfo("x");
  EXPECT_EQ(vpnLogBuffer().back().timeStr(), "09:05:05");
  EXPECT_EQ(vpnLogBuffer().back().toString(), "[09:05:05] ℹ x");
}

TEST_F(LoggerTest, EachEntryIsAlsoADebugLine) {
  setWallClock([] { return fromLocal(2025, 3, 1, 9, 5, 5); });
  std::vector<std::string> lines;
  // The handler writes to `lines` through a raw pointer, so it must be removed before `lines` goes
  // out of scope. It receives debug messages only, so the core error below must also arrive at
  // that level.
  const guint handler = g_log_set_handler(
      kVpnLogDomain, G_LOG_LEVEL_DEBUG,
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer out) {
        static_cast<std::vector<std::string>*>(out)->emplace_back(message);
      },
      &lines);
  // The percent sign must come through unchanged, which fails if the message is used as a printf
  // format.
  logVpnInfo("100% up");
  logVpnCore("[Error] down");
  g_log_remove_handler(kVpnLogDomain, handler);
  EXPECT_EQ(lines, (std::vector<std::string>{"[09:05:05] ℹ 100% up",
                                             "[09:05:05] ядро: [Error] down"}));
}

}  // namespace
}  // namespace zelk
