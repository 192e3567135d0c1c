#include "core/l10n/messages/xray_messages.hpp"

namespace zelk {

XrayMessages XrayMessages::en() {
  XrayMessages m;
  m.routingModeSubscription = "From subscription";
  m.routingModeRuDirect = "Russian sites direct";
  m.xrayNothingBuilt = "None of the servers could be prepared for Xray";
  return m;
}

XrayMessages XrayMessages::ru() {
  XrayMessages m;
  m.routingModeSubscription = "Как в подписке";
  m.routingModeRuDirect = "Рунет напрямую";
  m.xrayNothingBuilt = "Ни один сервер не удалось собрать для Xray";
  return m;
}

}  // namespace zelk
