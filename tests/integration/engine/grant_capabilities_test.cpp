// Granting the core its capabilities through pkexec and setcap, both given
// by absolute path as stand-ins that record their arguments. The core lies
// under a path with a space and a quote: the arguments must reach pkexec as
// they are, and the command suggested for a terminal must paste as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/async/run.hpp"
#include "core/features/settings/core_files.hpp"
#include "core/l10n/l10n.hpp"
#include "core/services/xray/xray_desktop_engine.hpp"
#include "core/storage/kv_store.hpp"
#include "support/fake_core.hpp"
#include "support/privileged_tools.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

constexpr const char* kCaps = "cap_net_admin,cap_net_raw,cap_net_bind_service+ep";

class GrantTest : public ::testing::Test {
 public:
  GrantTest() {
    std::filesystem::create_directories(dir.path() + "/tools");
    std::filesystem::create_directories(dir.path() + "/path");
    // A pkexec found through PATH must never be the one that runs.
    test::writeFile(dir.path() + "/path/pkexec", "#!/bin/sh\ntouch '" + dir.path() + "/PATH'\n");
    ::chmod((dir.path() + "/path/pkexec").c_str(), 0755);
    KvStore::setInstance(KvStore::open(dir.file("zelk_store.json"), {}));
    L10n::instance().setLanguage(AppLanguage::ru);
  }
  // This body runs before the members are destroyed, so the store is dropped while its temporary
  // folder still exists. Language and store are process-wide and would otherwise carry over into
  // later tests.
  ~GrantTest() override {
    L10n::instance().setLanguage(AppLanguage::system);
    KvStore::setInstance(nullptr);
  }

  test::TempDir dir;
  test::ScopedEnv data{"XDG_DATA_HOME", dir.path() + "/it's data"};
  // The decoy's folder comes first, so a lookup by name would find it; the system folders stay
  // because the decoy script itself needs touch.
  test::ScopedEnv path{"PATH", dir.path() + "/path:/usr/bin:/bin"};
  std::string appSupport = dir.path() + "/it's data/com.dovovur.app";
  std::string core = appSupport + "/xray/xray";
  test::StandInTools stand{dir.path() + "/tools"};

  std::optional<std::string> grant() {
    return runUntilComplete(XrayDesktopEngine::grantLinuxCapabilities(stand.tools()));
  }
  std::optional<std::string> grant(PrivilegedTools tools) {
    return runUntilComplete(XrayDesktopEngine::grantLinuxCapabilities(std::move(tools)));
  }
};

TEST_F(GrantTest, RunsSetcapThroughPkexecByAbsolutePath) {
  EXPECT_FALSE(CoreFiles::present());
  EXPECT_EQ(grant(), "xray не найден");
  EXPECT_EQ(stand.pkexecArgs(), "");

  test::placeCoreFile(appSupport);
  EXPECT_TRUE(CoreFiles::present());
  EXPECT_EQ(CoreFiles::executablePath(), core);
  EXPECT_EQ(CoreFiles::state(), CoreFiles::State::lacksPermission);

  EXPECT_EQ(grant(), std::nullopt);
  // The record has one argument per line, so the core's path on a single line, without added
  // quotes, shows that it was neither split at the space nor passed through a shell. The setcap
  // record below lacks the first line because pkexec consumes it as the program to run.
  EXPECT_EQ(stand.pkexecArgs(), stand.tools().setcap + "\n" + kCaps + "\n" + core + "\n");
  EXPECT_EQ(stand.setcapArgs(), std::string(kCaps) + "\n" + core + "\n");
  EXPECT_FALSE(test::fileExists(dir.path() + "/PATH"));
}

TEST_F(GrantTest, EachFailureOfTheToolsHasItsOwnMessage) {
  test::placeCoreFile(appSupport);
  // Inside single quotes a shell has no escape, so the quote in "it's" is written by closing the
  // string, adding \' and opening it again.
  const std::string quoted = "'" + dir.path() + "/it'\\''s data/com.dovovur.app/xray/xray'";

  // Exit code 126 means the dialog was dismissed; it gets its own message, and the tool's text is
  // not shown.
  stand.pkexecExits(126, "Request dismissed");
  EXPECT_EQ(grant(), "Отменено: права ядра не изменены");
  stand.pkexecExits(127);
  EXPECT_EQ(grant(), "pkexec завершился с кодом 127");
  // With code 127 the tool's own words, trimmed of spaces, become the message; the call above,
  // without any, falls back to the exit code.
  stand.pkexecExits(127, "  Not authorized ");
  EXPECT_EQ(grant(), "Not authorized");
  EXPECT_EQ(stand.setcapArgs(), "") << "nothing changed";

  L10n::instance().setLanguage(AppLanguage::en);
  EXPECT_EQ(grant({.pkexec = dir.path() + "/none/pkexec", .setcap = stand.tools().setcap}),
            "pkexec isn't installed, so the password can't be asked for here. Run in a terminal: "
            "sudo setcap " + std::string(kCaps) + " " + quoted);
  EXPECT_EQ(grant({.pkexec = stand.tools().pkexec, .setcap = dir.path() + "/none/setcap"}),
            L10n::s().grantNoSetcap);

  // A pkexec that cannot be started at all.
  test::writeFile(dir.path() + "/tools/broken", "#!/nonexistent/interpreter\n");
  ::chmod((dir.path() + "/tools/broken").c_str(), 0755);
  // This file exists and is executable, so it differs from the missing pkexec above: the failure
  // comes when the system tries to start it. The reason in the middle is the system's wording, so
  // only the start and end are compared.
  const auto broken =
      grant({.pkexec = dir.path() + "/tools/broken", .setcap = stand.tools().setcap});
  ASSERT_TRUE(broken.has_value());
  EXPECT_TRUE(broken->starts_with("Couldn't run pkexec: ")) << *broken;
  EXPECT_TRUE(broken->ends_with(". Run in a terminal: sudo setcap " + std::string(kCaps) + " " +
                                quoted))
      << *broken;
  EXPECT_FALSE(test::fileExists(dir.path() + "/PATH"));
}

// A core that someone else could replace is refused before the password is
// asked for.
TEST_F(GrantTest, RefusesACoreOthersCouldReplace) {
  const std::string folder = appSupport + "/xray";
  const std::string quotedFolder = "'" + dir.path() + "/it'\\''s data/com.dovovur.app/xray'";
  // Drops the folder's closing quote, then adds the file name and a new quote, so '…/xray' becomes
  // '…/xray/xray'.
  const std::string quotedCore = quotedFolder.substr(0, quotedFolder.size() - 1) + "/xray'";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"symbolic link",
       [&] {
         // The link leads to the same sound file, so the link alone causes the refusal.
         std::filesystem::rename(core, folder + "/real");
         std::filesystem::create_symlink(folder + "/real", core);
       },
       "The core " + core +
           " is a symbolic link. Permissions are given only to the file itself: put the real "
           "xray there"},
      {"not a regular file",
       [&] {
         // The file has to go first, since a directory cannot be created in its place.
         std::filesystem::remove(core);
         std::filesystem::create_directory(core);
       },
       "The core " + core + " is not a regular file; permissions were not given"},
      {"group-writable core", [&] { ::chmod(core.c_str(), 0775); },
       "Other users can change the core, so permissions were not given. Run in a terminal: "
       "chmod go-w " + quotedCore + ", then try again"},
      {"others-writable core", [&] { ::chmod(core.c_str(), 0757); },
       "Other users can change the core, so permissions were not given. Run in a terminal: "
       "chmod go-w " + quotedCore + ", then try again"},
      {"group-writable folder", [&] { ::chmod(folder.c_str(), 0775); },
       "Other users can replace the core in its folder, so permissions were not given. Run in a "
       "terminal: chmod go-w " + quotedFolder + ", then try again"},
  };
  L10n::instance().setLanguage(AppLanguage::en);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a new folder; a mode or link left by the previous case could cause
    // the refusal instead of this one's change.
    std::filesystem::remove_all(folder);
    test::placeCoreFile(appSupport);
    ASSERT_EQ(grant(), std::nullopt) << "a sound core is granted";
    // The successful grant just above left its arguments on record; unless they are removed, the
    // last check would see them and fail.
    std::filesystem::remove(dir.path() + "/tools/pkexec.args");
    c.arrange();
    EXPECT_EQ(grant(), c.message);
    EXPECT_EQ(stand.pkexecArgs(), "") << "no password was asked for";
  }
}

}  // namespace
}  // namespace zelk
