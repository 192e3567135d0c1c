// The rule that decides which core runs: the newest granted core, else the
// newest that runs; a core too old for our documents only when nothing else
// is there; a tie goes to the earlier candidate.
#include "core/services/xray/core_locator.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/async/run.hpp"
#include "support/fake_core.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

using Source = CoreCandidate::Source;

const CoreCandidate kBundled = CoreCandidate::inFolder(Source::bundled, "/usr/lib/dovo-vur");
const CoreCandidate kUser = CoreCandidate::inFolder(Source::user, "/home/u/.local/share/x/xray");
const CoreCandidate kTrusted{Source::trusted, "/var/lib/dovo-vur/cores/1000/ab/xray",
                             "/home/u/.local/share/x/xray"};

TEST(CoreLocatorTest, TheNewestGrantedCoreRuns) {
  const CoreVersion old{26, 1, 31}, mid{26, 5, 3}, fresh{26, 7, 28}, tooOld{25, 12, 8};
  struct Case {
    const char* name;
    std::vector<CoreFound> found;
    std::optional<CoreCandidate> runs;
  };
  const std::vector<Case> cases = {
      {"nothing installed", {}, std::nullopt},
      {"the only one", {{kUser, old, false}}, kUser},
      {"granted beats newer", {{kBundled, mid, true}, {kUser, fresh, false}}, kBundled},
      {"newest of the granted", {{kBundled, mid, true}, {kUser, fresh, true}}, kUser},
      {"none granted: newest", {{kBundled, fresh, false}, {kUser, mid, false}}, kBundled},
      {"the trusted copy of an older core",
       {{kBundled, mid, false}, {kUser, fresh, false}, {kTrusted, mid, true}},
       kTrusted},
      {"a tie keeps the earlier", {{kBundled, mid, true}, {kUser, mid, true}}, kBundled},
      {"too old counts last", {{kBundled, tooOld, true}, {kUser, old, false}}, kUser},
      {"a version not known yet", {{kBundled, std::nullopt, false}, {kUser, old, false}}, kUser},
      {"only unknown: granted",
       {{kBundled, std::nullopt, false}, {kUser, std::nullopt, true}},
       kUser},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CoreLocator::pick(c.found), c.runs) << c.name;
  }
}

// Executable and folder: today one folder each; a core is a candidate only
// when its file is there.
TEST(CoreLocatorTest, FindsTheUsersCoreWhenNoneShipsWithTheProgram) {
  CoreVersionReader::clearCache();
  test::TempDataHome home;
  EXPECT_EQ(CoreLocator::choose(), std::nullopt);
  test::installFakeCore(home.appSupport());
  const CoreCandidate user = CoreCandidate::inFolder(Source::user, home.appSupport() + "/xray");
  EXPECT_EQ(user.executable, home.appSupport() + "/xray/xray");
  EXPECT_EQ(CoreLocator::candidates(), std::vector<CoreCandidate>{user});
  EXPECT_EQ(runUntilComplete(CoreLocator::locate()), user);
  EXPECT_EQ(CoreVersionReader::cached(user.executable), (CoreVersion{26, 7, 28}));
  EXPECT_EQ(CoreLocator::choose(), user);
}

}  // namespace
}  // namespace zelk
