/*
 * Converts the routing choices to and from JSON, maps both enums to their stored names and hashes
 * the settings. The name functions are the only place where the stored spellings are defined: the
 * reverse lookups compare against their results, so changing a name makes settings saved under the
 * old one fall back to the default mode. fromJson treats faults in two ways: an unreadable mode
 * becomes its default, while a switch, list or id of the wrong type throws.
 */
#include "core/features/routing/routing_settings.hpp"

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/l10n/app_localizations.hpp"

namespace zelk {
namespace {

using nlohmann::ordered_json;

// The pointer refers into `json` and is valid only while that object lives unchanged. Null counts
// as missing.
const ordered_json* present(const ordered_json& json, const char* key) {
  const auto it = json.find(key);
  return it == json.end() || it->is_null() ? nullptr : &*it;
}

bool readSwitch(const ordered_json& json, const char* key, bool fallback) {
  const ordered_json* value = present(json, key);
  if (!value) return fallback;
  // No conversion is attempted: 1 or "true" in place of a boolean throws, and the message names
  // the key.
  if (!value->is_boolean()) throw std::invalid_argument(std::string("routing settings: ") + key);
  return value->get<bool>();
}

std::string nameOf(const ordered_json& json, const char* key) {
  const ordered_json* value = present(json, key);
  // A value of the wrong type gives "", which is no mode's name, so {"mode": 5} ends in the
  // default and does not throw.
  return value && value->is_string() ? value->get<std::string>() : "";
}

void combine(size_t& seed, size_t value) {
  // The old seed enters each step, so the order of the calls matters.
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

const char* routingModeName(RoutingMode mode) {
  return mode == RoutingMode::ruDirect ? "ruDirect" : "subscription";
}

std::optional<RoutingMode> routingModeFromName(std::string_view name) {
  // A new mode must be added to this list as well, or its stored name will not be recognised.
  for (RoutingMode mode : {RoutingMode::subscription, RoutingMode::ruDirect}) {
    if (name == routingModeName(mode)) return mode;
  }
  return std::nullopt;
}

std::string routingModeLabel(RoutingMode mode, const AppLocalizations& l10n) {
  return mode == RoutingMode::ruDirect ? l10n.routingModeRuDirect : l10n.routingModeSubscription;
}

const char* appSplitModeName(AppSplitMode mode) {
  switch (mode) {
    case AppSplitMode::bypass:
      return "bypass";
    case AppSplitMode::only:
      return "only";
    case AppSplitMode::all:
      // Leaves the switch for the return below, which also covers a value outside the enum.
      break;
  }
  return "all";
}

std::optional<AppSplitMode> appSplitModeFromName(std::string_view name) {
  for (AppSplitMode mode : {AppSplitMode::all, AppSplitMode::bypass, AppSplitMode::only}) {
    if (name == appSplitModeName(mode)) return mode;
  }
  return std::nullopt;
}

AppSplitMode RoutingSettings::effectiveAppMode() const {
  // Only the answer changes; `appMode` stays as chosen and toJson still writes it, so the choice
  // takes effect once an application is added.
  return appMode != AppSplitMode::all && apps.empty() ? AppSplitMode::all : appMode;
}

RoutingSettings RoutingSettings::copyWith(const RoutingSettingsChanges& changes) const {
  // Starting from a full copy carries over appMode, apps and mobileProfileId, which
  // RoutingSettingsChanges cannot change.
  RoutingSettings copy = *this;
  // value_or falls back only for an unset member, so an explicit false is applied.
  copy.mode = changes.mode.value_or(mode);
  copy.bypassLan = changes.bypassLan.value_or(bypassLan);
  copy.blockAds = changes.blockAds.value_or(blockAds);
  copy.blockQuic = changes.blockQuic.value_or(blockQuic);
  return copy;
}

ordered_json RoutingSettings::toJson() const {
  return ordered_json{{"mode", routingModeName(mode)},
                      {"bypassLan", bypassLan},
                      {"blockAds", blockAds},
                      {"blockQuic", blockQuic},
                      {"appMode", appSplitModeName(appMode)},
                      {"apps", apps},
                      {"mobileProfileId", mobileProfileId}};
}

RoutingSettings RoutingSettings::fromJson(const ordered_json& json) {
  if (!json.is_object()) throw std::invalid_argument("routing settings: not an object");
  RoutingSettings s;
  s.mode = routingModeFromName(nameOf(json, "mode")).value_or(RoutingMode::subscription);
  s.bypassLan = readSwitch(json, "bypassLan", true);
  s.blockAds = readSwitch(json, "blockAds", false);
  s.blockQuic = readSwitch(json, "blockQuic", false);
  s.appMode = appSplitModeFromName(nameOf(json, "appMode")).value_or(AppSplitMode::all);
  if (const ordered_json* apps = present(json, "apps")) {
    if (!apps->is_array()) throw std::invalid_argument("routing settings: apps");
    for (const auto& app : *apps) {
      // Bad entries are skipped one by one without rejecting the list; order and duplicates stay:
      // ["a", "", 3, "a"] gives a, a.
      if (app.is_string() && !app.get<std::string>().empty())
        s.apps.push_back(app.get<std::string>());
    }
  }
  if (const ordered_json* id = present(json, "mobileProfileId")) {
    if (!id->is_string()) throw std::invalid_argument("routing settings: mobileProfileId");
    s.mobileProfileId = id->get<std::string>();
  }
  return s;
}

// Covers the same fields as operator==, so equal settings hash equally; a field left out of the
// comparison must stay out of here too. The order of `apps` counts in both. std::hash may differ
// between builds, so the result should not be stored.
size_t RoutingSettings::hash() const {
  size_t seed = 0;
  const std::hash<std::string> text;
  combine(seed, static_cast<size_t>(mode));
  combine(seed, bypassLan);
  combine(seed, blockAds);
  combine(seed, blockQuic);
  combine(seed, static_cast<size_t>(appMode));
  for (const auto& app : apps) combine(seed, text(app));
  combine(seed, text(mobileProfileId));
  return seed;
}

}  // namespace zelk
