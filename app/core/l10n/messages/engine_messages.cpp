#include "core/l10n/messages/engine_messages.hpp"

namespace zelk {

EngineMessages EngineMessages::en() {
  EngineMessages m;
  return m;
}

EngineMessages EngineMessages::ru() {
  EngineMessages m;
  return m;
}

}  // namespace zelk
