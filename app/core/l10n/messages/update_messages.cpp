#include "core/l10n/messages/update_messages.hpp"

namespace zelk {

UpdateMessages UpdateMessages::en() {
  UpdateMessages m;
  return m;
}

UpdateMessages UpdateMessages::ru() {
  UpdateMessages m;
  return m;
}

}  // namespace zelk
