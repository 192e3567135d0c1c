// The privileged helper, started by a private system bus as it would be by
// the real one, granting cores to callers of other uids. Needs root (CI runs
// as root): the helper's copies belong to root and carry file capabilities.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "support/helper_bus.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::callHelper;
using test::eventually;

constexpr const char* kTrustCore = "com.dovovur.Helper.trust-core";
constexpr const char* kPackaged = "com.dovovur.Helper.trust-packaged-core";
constexpr const char* kProtect = "com.dovovur.Helper.protect-tunnel";
constexpr const char* kCore = "#!/bin/sh\necho core-ran\n";

std::string error(const char* name) {
  return std::string("error com.dovovur.Helper1.Error.") + name;
}

// Every file under `dir` whose name is `name` or starts with ".xray-".
std::vector<std::string> copiesUnder(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name == "xray" || name.rfind(".xray-", 0) == 0) found.push_back(it->path());
  }
  return found;
}

class HelperGrantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the helper's copies need root";
    bus = std::make_unique<test::HelperBus>();
    ASSERT_TRUE(bus->ok());
    bus->answer(kTrustCore, "*", "yes");
    bus->answer(kPackaged, "*", "yes");
    bus->answer(kProtect, "*", "yes");
  }

  std::string userFile(uid_t uid, const std::string& content) {
    return test::placeUserFile(bus->dir(), uid, content);
  }
  std::string trust(uid_t uid, const std::string& content) {
    return callHelper(uid, {"trust", userFile(uid, content), test::sha256Of(content)});
  }
  std::string cores(uid_t uid) const { return bus->stateDir() + "/cores/" + std::to_string(uid); }

  uid_t a = test::firstUser();
  uid_t b = test::secondUser();
  std::unique_ptr<test::HelperBus> bus;
};

TEST_F(HelperGrantTest, PermittedGrantGivesACopyOnlyTheCallerRuns) {
  const std::string sha = test::sha256Of(kCore);
  const std::string copy = cores(a) + "/" + sha + "/xray";
  EXPECT_EQ(trust(a, kCore), "ok " + copy);
  EXPECT_EQ(bus->polkitLog(), std::string(kTrustCore) + " " + std::to_string(a) + " 1\n");

  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0750u);  // group bits show the ACL's mask
  EXPECT_EQ(test::sha256Of(test::readFile(copy)), sha);
  EXPECT_EQ(::getxattr(copy.c_str(), "security.capability", nullptr, 0), 20);
  EXPECT_EQ(test::execAs(a, copy), "core-ran");
  EXPECT_EQ(test::execAs(b, copy), "EACCES");

  EXPECT_EQ(callHelper(a, {"trusted"}), "ok " + copy + " " + sha);
  EXPECT_EQ(callHelper(b, {"trusted"}), error("NoTrustedCore"));
  // The second user's own grant lands beside, not over, the first's.
  EXPECT_EQ(trust(b, kCore), "ok " + cores(b) + "/" + sha + "/xray");
  EXPECT_EQ(test::execAs(a, cores(b) + "/" + sha + "/xray"), "EACCES");
  EXPECT_EQ(callHelper(a, {"trusted"}), "ok " + copy + " " + sha);
  EXPECT_TRUE(fs::is_empty(bus->runDir() + "/sessions"));
  // A session's clean-up undoes what it has under way, not what it was given.
  EXPECT_EQ(callHelper(a, {"cleanup"}), "ok");
  EXPECT_EQ(callHelper(a, {"trusted"}), "ok " + copy + " " + sha);
}

TEST_F(HelperGrantTest, KeepsTheCurrentAndThePreviousCopy) {
  std::vector<std::string> shas;
  for (const char* content :
       {"#!/bin/sh\necho 1\n", "#!/bin/sh\necho 2\n", "#!/bin/sh\necho 3\n"}) {
    shas.push_back(test::sha256Of(content));
    ASSERT_EQ(trust(a, content), "ok " + cores(a) + "/" + shas.back() + "/xray");
  }
  EXPECT_EQ(copiesUnder(cores(a)).size(), 2u);
  EXPECT_FALSE(fs::exists(cores(a) + "/" + shas[0]));
  EXPECT_TRUE(fs::exists(cores(a) + "/" + shas[1] + "/xray"));
  EXPECT_EQ(callHelper(a, {"trusted"}), "ok " + cores(a) + "/" + shas[2] + "/xray " + shas[2]);
}

TEST_F(HelperGrantTest, RefusesAndWritesNothing) {
  struct Case {
    const char* name;
    std::string answer;
    std::function<std::string(const std::string& folder)> source;  // returns its path
    std::string sha;
    std::string expected;
  };
  const std::string sha = test::sha256Of(kCore);
  const std::vector<Case> cases{
      {"polkit says no", "no", [](const std::string&) { return std::string(); }, sha,
       error("NotAuthorized")},
      {"nobody answers the dialog", "challenge", [](const std::string&) { return std::string(); },
       sha, error("NotAuthorized")},
      {"another file's digest", "yes", [](const std::string&) { return std::string(); },
       test::sha256Of("something else"), error("DigestMismatch")},
      {"a FIFO", "yes",
       [](const std::string& folder) {
         ::mkfifo((folder + "/fifo").c_str(), 0666);
         return folder + "/fifo";
       },
       sha, error("BadFile")},
      {"a folder", "yes",
       [](const std::string& folder) {
         fs::create_directories(folder + "/folder");
         return folder + "/folder";
       },
       sha, error("BadFile")},
      {"300 MiB", "yes",
       [](const std::string& folder) {
         const std::string path = folder + "/big";
         test::writeFile(path, "");
         fs::resize_file(path, 300LL * 1024 * 1024);
         return path;
       },
       sha, error("BadFile")},
  };
  const std::string core = userFile(a, kCore);
  const std::string folder = fs::path(core).parent_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus->answer(kTrustCore, "uid:" + std::to_string(a), c.answer);
    std::string path = c.source(folder);
    if (path.empty()) path = core;
    ::chmod(path.c_str(), 0755);
    EXPECT_EQ(callHelper(a, {"trust", path, c.sha}), c.expected);
    EXPECT_EQ(copiesUnder(bus->stateDir()), std::vector<std::string>());
    EXPECT_EQ(callHelper(a, {"trusted"}), error("NoTrustedCore"));
  }
  // Asked with the caller's bus name, every time.
  EXPECT_NE(bus->polkitLog().find(std::string(kTrustCore) + " " + std::to_string(a) + " 1"),
            std::string::npos);
}

// The file is swapped while the password dialog is open: what the helper
// reads through the descriptor is no longer what the client hashed.
TEST_F(HelperGrantTest, ContentChangedWhileTheDialogIsOpenIsRefused) {
  bus->answer(kTrustCore, "*", "hold:yes");
  const std::string path = userFile(a, kCore);
  test::HelperCaller caller(a, {"trust", path, test::sha256Of(kCore)});
  ASSERT_TRUE(eventually([&] { return !bus->polkitLog().empty(); }));
  test::writeFile(path, "#!/bin/sh\necho someone else's\n");
  bus->release();
  EXPECT_EQ(caller.result(), error("DigestMismatch"));
  EXPECT_EQ(copiesUnder(bus->stateDir()), std::vector<std::string>());
}

TEST_F(HelperGrantTest, PackagedCoreIsReadFromItsFixedPathOnly) {
  test::writeFile(bus->packageCore(), kCore);
  ::chmod(bus->packageCore().c_str(), 0775);
  EXPECT_EQ(callHelper(a, {"packaged"}), error("BadFile"));  // the group may write it
  ::chmod(bus->packageCore().c_str(), 0755);
  const std::string sha = test::sha256Of(kCore);
  EXPECT_EQ(callHelper(a, {"packaged"}), "ok " + cores(a) + "/" + sha + "/xray");
  EXPECT_EQ(test::execAs(a, cores(a) + "/" + sha + "/xray"), "core-ran");
  EXPECT_NE(bus->polkitLog().find(std::string(kPackaged) + " " + std::to_string(a) + " 1"),
            std::string::npos);
}

// A grant cut off in the middle of the copy, by the helper's death or its
// caller's: the half-written file is never trusted and does not stay.
TEST_F(HelperGrantTest, GrantCutOffMidCopyLeavesNothingHalfWritten) {
  const std::string first = "#!/bin/sh\necho first\n";
  ASSERT_EQ(trust(a, first), "ok " + cores(a) + "/" + test::sha256Of(first) + "/xray");
  const std::string big = test::placeUserFile(bus->dir() + "/big", a, std::string(200 << 20, 'x'));
  for (const bool killHelper : {true, false}) {
    SCOPED_TRACE(killHelper ? "helper killed" : "caller killed");
    ASSERT_EQ(callHelper(a, {"trusted"}).substr(0, 2), "ok");  // the helper is up
    const pid_t helper = bus->helperPid();
    ASSERT_GT(helper, 0);
    test::HelperCaller caller(a, {"trust", big, test::sha256Of("whatever")});
    auto copying = [&] {
      for (const std::string& path : copiesUnder(cores(a))) {
        if (fs::path(path).filename().string().rfind(".xray-", 0) == 0 && fs::file_size(path) > 0) {
          return true;
        }
      }
      return false;
    };
    ASSERT_TRUE(eventually(copying));
    if (killHelper) {
      ::kill(helper, SIGKILL);
      EXPECT_EQ(caller.result(), "error org.freedesktop.DBus.Error.NoReply");
      // What it was doing is on record for its next start.
      EXPECT_FALSE(fs::is_empty(bus->runDir() + "/sessions"));
    } else {
      caller.kill();
    }
    // The next call starts the helper again if it died.
    EXPECT_EQ(callHelper(a, {"trusted"}),
              "ok " + cores(a) + "/" + test::sha256Of(first) + "/xray " + test::sha256Of(first));
    EXPECT_TRUE(eventually([&] { return copiesUnder(cores(a)).size() == 1; }));
    EXPECT_TRUE(eventually([&] { return fs::is_empty(bus->runDir() + "/sessions"); }));
  }
}

TEST(HelperIdleTest, ExitsWhenIdle) {
  if (geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
  test::HelperBus bus(3);
  ASSERT_TRUE(bus.ok());
  bus.answer(kProtect, "*", "yes");
  EXPECT_EQ(callHelper(test::firstUser(), {"trusted"}), error("NoTrustedCore"));
  const pid_t pid = bus.helperPid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(eventually([&] { return bus.helperPid() == 0; }));
}

}  // namespace
}  // namespace zelk
