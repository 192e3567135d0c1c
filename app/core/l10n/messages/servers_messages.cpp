/*
 * Gives the fallback names, in English and Russian, for servers and subscriptions that arrive
 * without one, as plain strings in a returned struct.
 */
#include "core/l10n/messages/servers_messages.hpp"

namespace zelk {

ServersMessages ServersMessages::en() {
  ServersMessages m;
  m.profileUntitled = "Untitled";
  m.profileNewDefault = "New profile";
  m.subscriptionDefault = "Subscription";
  return m;
}

ServersMessages ServersMessages::ru() {
  ServersMessages m;
  m.profileUntitled = "Без имени";
  m.profileNewDefault = "Новый профиль";
  m.subscriptionDefault = "Подписка";
  return m;
}

}  // namespace zelk
