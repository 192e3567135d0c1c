#include "core/l10n/messages/settings_messages.hpp"

namespace zelk {

SettingsMessages SettingsMessages::en() {
  SettingsMessages m;
  m.settingsTitle = "Settings";
  return m;
}

SettingsMessages SettingsMessages::ru() {
  SettingsMessages m;
  m.settingsTitle = "Настройки";
  return m;
}

}  // namespace zelk
