#include "core/l10n/messages/shell_messages.hpp"

namespace zelk {

ShellMessages ShellMessages::en() {
  ShellMessages m;
  m.shellTabConnection = "Connection";
  return m;
}

ShellMessages ShellMessages::ru() {
  ShellMessages m;
  m.shellTabConnection = "Подключение";
  return m;
}

}  // namespace zelk
