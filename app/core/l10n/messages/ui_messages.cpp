#include "core/l10n/messages/ui_messages.hpp"

namespace zelk {

UiMessages UiMessages::en() {
  UiMessages m;
  return m;
}

UiMessages UiMessages::ru() {
  UiMessages m;
  return m;
}

}  // namespace zelk
