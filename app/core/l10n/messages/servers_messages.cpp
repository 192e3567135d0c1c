#include "core/l10n/messages/servers_messages.hpp"

namespace zelk {

ServersMessages ServersMessages::en() {
  ServersMessages m;
  return m;
}

ServersMessages ServersMessages::ru() {
  ServersMessages m;
  return m;
}

}  // namespace zelk
