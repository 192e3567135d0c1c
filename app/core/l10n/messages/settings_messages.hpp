#pragma once
// The settings screen, the routing screen, the language sheet and the core permissions.
// Plain texts are strings; texts with inserted values are functions.
#include <functional>
#include <string>

namespace zelk {

struct SettingsMessages {
  std::string settingsTitle;

  static SettingsMessages en();
  static SettingsMessages ru();
};

}  // namespace zelk
