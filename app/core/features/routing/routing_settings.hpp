#pragma once
// The user's routing choices: which rule set applies and three switches, plus
// per-application fields that the desktop carries without applying them.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

class AppLocalizations;

enum class RoutingMode { subscription, ruDirect };

const char* routingModeName(RoutingMode mode);  // "subscription", "ruDirect"
std::optional<RoutingMode> routingModeFromName(std::string_view name);
// The display text of the mode in the given catalogue.
std::string routingModeLabel(RoutingMode mode, const AppLocalizations& l10n);

enum class AppSplitMode { all, bypass, only };

const char* appSplitModeName(AppSplitMode mode);  // "all", "bypass", "only"
std::optional<AppSplitMode> appSplitModeFromName(std::string_view name);

// Arguments of RoutingSettings::copyWith; an unset member keeps the old value.
struct RoutingSettingsChanges {
  std::optional<RoutingMode> mode;
  std::optional<bool> bypassLan;
  std::optional<bool> blockAds;
  std::optional<bool> blockQuic;
};

struct RoutingSettings {
  RoutingMode mode = RoutingMode::subscription;
  bool bypassLan = true;
  bool blockAds = false;
  bool blockQuic = false;
  AppSplitMode appMode = AppSplitMode::all;
  std::vector<std::string> apps;
  std::string mobileProfileId;  // "" = none

  // `appMode`, except that a filter over no applications is no filter.
  AppSplitMode effectiveAppMode() const;

  RoutingSettings copyWith(const RoutingSettingsChanges& changes) const;

  // The seven keys in field order; modes by name.
  nlohmann::ordered_json toJson() const;
  // Tolerant of missing keys and of unknown mode names. A switch, "apps" or
  // "mobileProfileId" of the wrong JSON type throws std::invalid_argument, so
  // the caller falls back to the defaults.
  static RoutingSettings fromJson(const nlohmann::ordered_json& json);

  bool operator==(const RoutingSettings&) const = default;
  size_t hash() const;
};

}  // namespace zelk

template <>
struct std::hash<zelk::RoutingSettings> {
  size_t operator()(const zelk::RoutingSettings& s) const { return s.hash(); }
};
