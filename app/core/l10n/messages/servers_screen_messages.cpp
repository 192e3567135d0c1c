#include "core/l10n/messages/servers_screen_messages.hpp"

namespace zelk {

ServersScreenMessages ServersScreenMessages::en() {
  ServersScreenMessages m;
  m.serversTitle = "Servers";
  return m;
}

ServersScreenMessages ServersScreenMessages::ru() {
  ServersScreenMessages m;
  m.serversTitle = "Серверы";
  return m;
}

}  // namespace zelk
