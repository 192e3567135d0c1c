#include "core/l10n/messages/state_messages.hpp"

namespace zelk {

StateMessages StateMessages::en() {
  StateMessages m;
  return m;
}

StateMessages StateMessages::ru() {
  StateMessages m;
  return m;
}

}  // namespace zelk
