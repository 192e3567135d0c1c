#include "core/l10n/messages/xray_messages.hpp"

namespace zelk {

XrayMessages XrayMessages::en() {
  XrayMessages m;
  m.routingModeSubscription = "From subscription";
  m.routingModeRuDirect = "Russian sites direct";
  return m;
}

XrayMessages XrayMessages::ru() {
  XrayMessages m;
  m.routingModeSubscription = "Как в подписке";
  m.routingModeRuDirect = "Рунет напрямую";
  return m;
}

}  // namespace zelk
