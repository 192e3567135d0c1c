#include "core/l10n/messages/xray_messages.hpp"

namespace zelk {

XrayMessages XrayMessages::en() {
  XrayMessages m;
  return m;
}

XrayMessages XrayMessages::ru() {
  XrayMessages m;
  return m;
}

}  // namespace zelk
