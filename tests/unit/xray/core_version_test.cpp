/*
 * Checks how a core's version is read from its version output, ordered, and held against two
 * thresholds: 26.1.31 for a supported core and 26.5.3 for the socket API. requireSupportedCore is
 * the gate: it throws CoreVersionError for a core that is too old or has no known version.
 */
#include "core/services/xray/core_version.hpp"

#include <gtest/gtest.h>

#include "core/l10n/l10n.hpp"

namespace zelk {
namespace {

TEST(CoreVersion, ReadsTheFirstLineOfTheVersionCommand) {
  struct Case {
    const char* output;
    std::optional<CoreVersion> expected;
  };
  // Accepted are leading spaces, the word Xray, an optional "v" and two or three numbers. A
  // missing third number counts as 0, so 25.12 becomes 25.12.0.
  const Case cases[] = {
      {"Xray 26.7.28 (Xray, Penetrates Everything.) 3f1c2a5 (go1.24.4 linux/amd64)\n"
       "A unified platform for anti-censorship.\n",
       CoreVersion{26, 7, 28}},
      {"Xray 26.1.31 (Xray, Penetrates Everything.) Custom", CoreVersion{26, 1, 31}},
      {"  Xray v1.8.4 (Xray, Penetrates Everything.)", CoreVersion{1, 8, 4}},
      {"Xray 25.12 (dev)", CoreVersion{25, 12, 0}},
      {"Xray 26.7.28", CoreVersion{26, 7, 28}},
      // Not a version line: another program, garbage, a version on line two.
      {"V2Ray 5.1.0 (V2Fly)", std::nullopt},
      {"Xray dev (custom)", std::nullopt},
      {"Xray 26.7.28.1 (four parts)", std::nullopt},
      {"Xray 26..28", std::nullopt},
      {"Xray -1.2.3", std::nullopt},
      {"Xray 99999999.1.1", std::nullopt},
      {"\nXray 26.7.28", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CoreVersion::fromVersionOutput(c.output), c.expected) << c.output;
  }
}

TEST(CoreVersion, OrdersByComponentsAndKnowsTheTwoThresholds) {
  EXPECT_LT((CoreVersion{26, 1, 30}), (CoreVersion{26, 1, 31}));
  // The first differing component decides: 25 is below 26, although 12 is above 1.
  EXPECT_LT((CoreVersion{25, 12, 8}), (CoreVersion{26, 1, 0}));
  EXPECT_LT((CoreVersion{26, 5, 2}), (CoreVersion{26, 5, 10}));  // numbers, not text
  struct Case {
    CoreVersion version;
    bool supported;
    bool socketApi;
  };
  // Both sides of each threshold are tried, and 27.0.0 shows that low later numbers do not matter
  // after a higher first one.
  const Case cases[] = {
      {{25, 12, 8}, false, false}, {{26, 1, 30}, false, false}, {{26, 1, 31}, true, false},
      {{26, 5, 2}, true, false},   {{26, 5, 3}, true, true},    {{27, 0, 0}, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.version.supported(), c.supported) << c.version.toString();
    EXPECT_EQ(c.version.hasSocketApi(), c.socketApi) << c.version.toString();
  }
}

TEST(CoreVersion, RefusesAnOldOrUnknownCoreWithADistinctError) {
  // The message compared below depends on the current language, so it is set to a known one first.
  L10n::instance().resetForTests();  // Russian
  try {
    requireSupportedCore(CoreVersion{26, 1, 30});
    // Reached only when nothing was thrown; without it, a gate that accepts the old core would
    // pass the test.
    FAIL() << "an old core was accepted";
  } catch (const CoreVersionError& e) {
    EXPECT_EQ(e.message(), "Xray 26.1.30 слишком старый: нужна версия 26.1.31 или новее");
    EXPECT_EQ(e.version(), (CoreVersion{26, 1, 30}));
  }
  try {
    requireSupportedCore(std::nullopt);
    FAIL() << "a core without a version was accepted";
  } catch (const CoreVersionError& e) {
    // The missing version is what tells an unknown core from one that is too old.
    EXPECT_FALSE(e.version());
  }
  EXPECT_NO_THROW(requireSupportedCore(CoreVersion{26, 1, 31}));
  EXPECT_EQ(lookupAppLocalizations("en").engineCoreTooOld("25.12.8"),
            "Xray 25.12.8 is too old: 26.1.31 or later is needed");
}

}  // namespace
}  // namespace zelk
