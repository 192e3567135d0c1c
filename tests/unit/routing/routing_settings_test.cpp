/*
 * Pins how routing settings are read from JSON, copied with changes, compared and written. Reading
 * is tolerant up to a point: absent or null fields and unknown modes take the default, while a
 * wrong type in a flag, the app list or the profile id throws std::invalid_argument. Most
 * expectations compare whole objects, so they lean on equality, which a test of its own covers
 * together with the hash.
 */
#include "core/features/routing/routing_settings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "core/l10n/app_localizations.hpp"

namespace zelk {
namespace {

using nlohmann::ordered_json;

RoutingSettings read(const char* json) {
  return RoutingSettings::fromJson(ordered_json::parse(json));
}

TEST(RoutingSettings, DefaultsAndTolerantReading) {
  const RoutingSettings defaults;
  EXPECT_EQ(read("{}"), defaults);
  EXPECT_EQ(read(R"({"bypassLan":null,"apps":null,"mode":5})"), defaults);
  EXPECT_EQ(read(R"({"mode":"ruDirect"})").mode, RoutingMode::ruDirect);
  // Mode names are matched by exact case; an unknown one falls back to the default and does not
  // throw.
  EXPECT_EQ(read(R"({"mode":"RUDIRECT"})").mode, RoutingMode::subscription);
  EXPECT_EQ(read(R"({"appMode":"only"})").appMode, AppSplitMode::only);
  EXPECT_EQ(read(R"({"appMode":"ONLY"})").appMode, AppSplitMode::all);
  // Empty and non-text elements are dropped one by one, unlike a value that is no list at all,
  // which throws.
  EXPECT_EQ(read(R"({"apps":["x","",5]})").apps, std::vector<std::string>{"x"});
  EXPECT_EQ(read(R"({"mobileProfileId":"k-1"})").mobileProfileId, "k-1");
}

TEST(RoutingSettings, WrongTypesThrowSoTheCallerFallsBack) {
  for (const char* json : {R"({"bypassLan":"yes"})", R"({"blockAds":1})", R"({"apps":"x"})",
                           R"({"mobileProfileId":3})", "[]"}) {
    EXPECT_THROW(read(json), std::invalid_argument) << json;
  }
}

TEST(RoutingSettings, JsonRoundTripKeepsKeyOrder) {
  RoutingSettings s;
  s.mode = RoutingMode::ruDirect;
  s.blockQuic = true;
  s.appMode = AppSplitMode::bypass;
  s.apps = {"org.app", "com.b"};
  s.mobileProfileId = "p";
  // bypassLan was not set above, so its true is the default. Keys are compared as text because
  // their order matters.
  EXPECT_EQ(s.toJson().dump(),
            R"({"mode":"ruDirect","bypassLan":true,"blockAds":false,"blockQuic":true,)"
            R"("appMode":"bypass","apps":["org.app","com.b"],"mobileProfileId":"p"})");
  EXPECT_EQ(RoutingSettings::fromJson(s.toJson()), s);
}

TEST(RoutingSettings, CopyWithEqualityAndHash) {
  RoutingSettings base;
  base.apps = {"a"};
  RoutingSettingsChanges changes;
  changes.mode = RoutingMode::ruDirect;
  changes.blockAds = true;
  const RoutingSettings changed = base.copyWith(changes);
  EXPECT_EQ(changed.mode, RoutingMode::ruDirect);
  EXPECT_TRUE(changed.blockAds);
  EXPECT_TRUE(changed.bypassLan);
  EXPECT_EQ(changed.apps, base.apps);
  EXPECT_EQ(base.copyWith({}), base);
  EXPECT_NE(changed, base);

  RoutingSettings reordered = base;
  reordered.apps = {"a", "b"};
  RoutingSettings other = base;
  other.apps = {"b", "a"};
  // The order of the apps is part of equality, although both lists hold the same names.
  EXPECT_NE(reordered, other);
  const std::unordered_set<RoutingSettings> set = {base, base.copyWith({}), changed};
  // Three go in and two remain: the unchanged copy must both hash and compare equal to its source.
  EXPECT_EQ(set.size(), 2u);
}

TEST(RoutingSettings, EffectiveAppMode) {
  RoutingSettings s;
  s.appMode = AppSplitMode::only;
  // "only" with an empty list acts as "all". The stored mode is untouched, so adding an app brings
  // "only" back without setting it again.
  EXPECT_EQ(s.effectiveAppMode(), AppSplitMode::all);
  s.apps = {"x"};
  EXPECT_EQ(s.effectiveAppMode(), AppSplitMode::only);
}

TEST(RoutingMode, LabelsInBothLanguages) {
  const auto& en = lookupAppLocalizations("en");
  const auto& ru = lookupAppLocalizations("ru");
  EXPECT_EQ(routingModeLabel(RoutingMode::subscription, en), "From subscription");
  EXPECT_EQ(routingModeLabel(RoutingMode::ruDirect, en), "Russian sites direct");
  EXPECT_EQ(routingModeLabel(RoutingMode::subscription, ru), "Как в подписке");
  EXPECT_EQ(routingModeLabel(RoutingMode::ruDirect, ru), "Рунет напрямую");
}

}  // namespace
}  // namespace zelk
