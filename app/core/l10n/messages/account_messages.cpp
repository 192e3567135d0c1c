#include "core/l10n/messages/account_messages.hpp"

namespace zelk {

AccountMessages AccountMessages::en() {
  AccountMessages m;
  return m;
}

AccountMessages AccountMessages::ru() {
  AccountMessages m;
  return m;
}

}  // namespace zelk
