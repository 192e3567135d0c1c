// Granting the core its capabilities through pkexec, with a stand-in pkexec
// on PATH that records its arguments. The core lies under a path with a
// space and a quote: the arguments must reach pkexec as they are.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/async/run.hpp"
#include "core/features/settings/core_files.hpp"
#include "core/services/xray/xray_desktop_engine.hpp"
#include "support/fake_core.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

class GrantTest : public ::testing::Test {
 public:
  test::TempDir dir;
  test::ScopedEnv data{"XDG_DATA_HOME", dir.path() + "/it's data"};
  test::ScopedEnv path{"PATH", dir.path() + "/bin"};
  std::string core = dir.path() + "/it's data/com.dovovur.app/xray/xray";

  // A pkexec that records its arguments, one a line, then runs `tail`.
  void pkexec(const std::string& tail) {
    const std::string script = dir.path() + "/bin/pkexec";
    test::writeFile(script,
                    "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir.path() + "/args'\n" + tail + "\n");
    ::chmod(script.c_str(), 0755);
  }
  std::optional<std::string> grant() {
    return runUntilComplete(XrayDesktopEngine::grantLinuxCapabilities());
  }
};

TEST_F(GrantTest, RunsSetcapThroughPkexec) {
  EXPECT_FALSE(CoreFiles::present());
  EXPECT_EQ(grant(), "xray не найден");
  test::installFakeCore(dir.path() + "/it's data/com.dovovur.app");
  EXPECT_TRUE(CoreFiles::present());
  EXPECT_EQ(CoreFiles::executablePath(), core);

  pkexec("exit 0");
  EXPECT_EQ(grant(), std::nullopt);
  EXPECT_EQ(test::readFile(dir.path() + "/args"),
            "setcap\ncap_net_admin,cap_net_raw,cap_net_bind_service+ep\n" + core + "\n");

  pkexec("echo '  Request dismissed ' >&2; exit 126");
  EXPECT_EQ(grant(), "Request dismissed");
  pkexec("exit 127");
  EXPECT_EQ(grant(), "pkexec завершился с кодом 127");
}

TEST_F(GrantTest, NoPkexecTellsWhatToRunInATerminal) {
  test::installFakeCore(dir.path() + "/it's data/com.dovovur.app");
  const auto message = grant();
  ASSERT_TRUE(message.has_value());
  EXPECT_TRUE(message->starts_with("Не удалось запустить pkexec: ")) << *message;
  EXPECT_TRUE(message->ends_with(
      ". Выполните в терминале: sudo setcap cap_net_admin,cap_net_raw,cap_net_bind_service+ep " +
      core))
      << *message;
}

}  // namespace
}  // namespace zelk
