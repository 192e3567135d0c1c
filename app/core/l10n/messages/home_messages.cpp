#include "core/l10n/messages/home_messages.hpp"

namespace zelk {

HomeMessages HomeMessages::en() {
  HomeMessages m;
  m.homeHeroOff = "Not connected";
  return m;
}

HomeMessages HomeMessages::ru() {
  HomeMessages m;
  m.homeHeroOff = "Не подключено";
  return m;
}

}  // namespace zelk
