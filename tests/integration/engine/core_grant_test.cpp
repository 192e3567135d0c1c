// "Grant core permissions" as the app and zelkctl do it: through the system
// helper when the bus has it (here a private bus that starts the real
// helper), else pkexec setcap, checked for a core swapped while the
// password dialog was open. Needs root (CI runs as root) for the helper's
// copies and for real file capabilities.
#include "core/services/xray/core_grant.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>

#include "core/async/run.hpp"
#include "core/features/settings/core_files.hpp"
#include "core/l10n/l10n.hpp"
#include "core/l10n/messages/grant_messages.hpp"
#include "core/services/xray/core_locator.hpp"
#include "core/services/xray/xray_desktop_engine.hpp"
#include "core/storage/kv_store.hpp"
#include "support/helper_bus.hpp"
#include "support/privileged_tools.hpp"
#include "support/temp_dir.hpp"
#include "support/zelkctl.hpp"

namespace zelk {
namespace {

bool hasCapabilities(const std::string& path) {
  return ::getxattr(path.c_str(), "security.capability", nullptr, 0) > 0;
}

class CoreGrantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the grant needs root to take effect";
    KvStore::setInstance(KvStore::open(data.path() + "/zelk_store.json", {}));
    L10n::instance().setLanguage(AppLanguage::en);
    core = test::placeCoreFile(data.appSupport());
  }
  void TearDown() override {
    L10n::instance().setLanguage(AppLanguage::system);
    KvStore::setInstance(nullptr);
  }

  test::TempDataHome data;
  std::string core;
};

TEST_F(CoreGrantTest, GoesThroughTheHelperWhenTheBusHasIt) {
  EXPECT_FALSE(runUntilComplete(CoreGrant::helperPresent())) << "no system bus at all";
  test::HelperBus bus;
  ASSERT_TRUE(bus.ok());
  bus.answer("com.dovovur.Helper.trust-core", "*", "yes");
  bus.answer("com.dovovur.Helper.protect-tunnel", "*", "yes");
  EXPECT_TRUE(runUntilComplete(CoreGrant::helperPresent()));
  EXPECT_EQ(runUntilComplete(CoreGrant::trustedCore()), std::nullopt);

  // Stand-in tools that would record any use: the helper path needs none.
  test::StandInTools stand(data.path());
  EXPECT_EQ(runUntilComplete(CoreGrant::grant(stand.tools())), std::nullopt);
  EXPECT_EQ(stand.pkexecArgs(), "");
  const std::string sha = test::sha256Of(test::readFile(core));
  const auto trusted = runUntilComplete(CoreGrant::trustedCore());
  ASSERT_TRUE(trusted.has_value());
  EXPECT_EQ(*trusted, (TrustedCore{bus.stateDir() + "/cores/0/" + sha + "/xray", sha}));
  EXPECT_TRUE(hasCapabilities(trusted->path));
  EXPECT_FALSE(hasCapabilities(core)) << "the user's own file is left as it was";

  // What runs is then the trusted copy, with the core's files in the folder
  // of the core it copies.
  const auto runs = runUntilComplete(CoreLocator::locate());
  ASSERT_TRUE(runs.has_value());
  EXPECT_EQ(runs->source, CoreCandidate::Source::trusted);
  EXPECT_EQ(runs->executable, trusted->path);
  EXPECT_EQ(runs->folder, data.appSupport() + "/xray");

  // The file is opened without following a link; the helper's answers are
  // the user's messages.
  std::filesystem::rename(core, core + ".real");
  std::filesystem::create_symlink(core + ".real", core);
  EXPECT_EQ(runUntilComplete(CoreGrant::grant(stand.tools())), L10n::s().grantRefusedSymlink(core));
  std::filesystem::remove(core);
  std::filesystem::rename(core + ".real", core);
  bus.answer("com.dovovur.Helper.trust-core", "*", "no");
  EXPECT_EQ(runUntilComplete(CoreGrant::grant(stand.tools())),
            GrantMessages::current().grantNotAuthorized);
}

TEST_F(CoreGrantTest, ZelkctlGrantsThroughTheHelperAndSaysWhatIsTrusted) {
  EXPECT_EQ(test::runZelkctl({"status"}, {{"LANGUAGE", "en"}}).out,
            std::vector<std::string>{GrantMessages::en().grantHelperMissing});
  test::HelperBus bus;
  ASSERT_TRUE(bus.ok());
  bus.answer("com.dovovur.Helper.trust-core", "*", "yes");
  bus.answer("com.dovovur.Helper.protect-tunnel", "*", "yes");
  const test::Environment en{{"LANGUAGE", "en"}};
  EXPECT_EQ(test::runZelkctl({"status"}, en).out,
            (std::vector<std::string>{"System helper: installed", "Trusted core: none"}));
  const test::ZelkctlRun granted = test::runZelkctl({"grant"}, en);
  EXPECT_EQ(granted.status, 0) << granted.errText();
  EXPECT_EQ(granted.out, std::vector<std::string>{"Permissions granted"});
  const std::string sha = test::sha256Of(test::readFile(core));
  EXPECT_EQ(test::runZelkctl({"status"}, en).out,
            (std::vector<std::string>{"System helper: installed",
                                      "Trusted core: " + bus.stateDir() + "/cores/0/" + sha +
                                          "/xray (SHA-256 " + sha + ")"}));
  bus.answer("com.dovovur.Helper.trust-core", "*", "no");
  const test::ZelkctlRun refused = test::runZelkctl({"grant"}, en);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.errText(),
            "zelkctl grant: Not authorised: the core's permissions were not changed");
}

// Without the helper, pkexec marks the file in place. A core replaced while
// the password was asked for loses what it was given.
TEST_F(CoreGrantTest, PkexecFallbackTakesBackAGrantToASwappedCore) {
  const std::string folder = std::filesystem::path(core).parent_path();
  struct Case {
    const char* name;
    std::string beforeSetcap;  // shell run by the stand-in pkexec; $3 is the core
    bool swapped;
  };
  const std::vector<Case> cases{
      {"untouched", "", false},
      {"content changed in place", "printf 'echo more\\n' >> \"$3\"", true},
      {"another file moved in",
       "cp \"$3\" '" + folder + "/other' && printf '#' >> '" + folder + "/other' && mv '" + folder +
           "/other' \"$3\"",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(core);
    test::placeCoreFile(data.appSupport());
    const std::string pkexec = data.path() + "/pkexec";
    test::writeFile(pkexec, "#!/bin/sh\n" + c.beforeSetcap + "\nexec \"$@\"\n");
    ::chmod(pkexec.c_str(), 0755);
    const auto answer = runUntilComplete(XrayDesktopEngine::grantLinuxCapabilities(
        {.pkexec = pkexec, .setcap = "/usr/sbin/setcap"}));
    if (c.swapped) {
      EXPECT_EQ(answer, GrantMessages::current().grantCoreSwapped(core));
      EXPECT_FALSE(hasCapabilities(core));
    } else {
      EXPECT_EQ(answer, std::nullopt);
      EXPECT_TRUE(hasCapabilities(core));
    }
  }
}

TEST_F(CoreGrantTest, PkexecFallbackRefusesACoreOthersMayRun) {
  ::chmod(core.c_str(), 0711);
  const std::string pkexec = data.path() + "/pkexec";
  test::writeFile(pkexec, "#!/bin/sh\ntouch '" + data.path() + "/asked'\n");
  ::chmod(pkexec.c_str(), 0755);
  EXPECT_EQ(runUntilComplete(XrayDesktopEngine::grantLinuxCapabilities(
                {.pkexec = pkexec, .setcap = "/usr/sbin/setcap"})),
            "Other users can run the core, and the permissions would be theirs too. Run in a "
            "terminal: chmod go-rwx " +
                CoreFiles::shellQuote(core) + ", then try again");
  EXPECT_FALSE(test::fileExists(data.path() + "/asked"));
}

}  // namespace
}  // namespace zelk
