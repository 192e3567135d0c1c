#include "cli/store_access.hpp"

#include <cstdio>
#include <exception>

#include "cli/command.hpp"
#include "core/l10n/l10n.hpp"
#include "core/storage/kv_store.hpp"
#include "core/storage/store_lock.hpp"

namespace zelk::cli {

bool lockStore(const std::string& command) {
  try {
    if (StoreLock::holdForProcess()) return true;
    L10n::instance().resolve();  // the store, and the language chosen in it, stay closed
    printText(stderr, L10n::s().storeLocked);
  } catch (const std::exception& e) {
    fail(command, e.what());
  }
  return false;
}

void openStore() {
  KvStore::init();
  L10n::instance().load();
}

}  // namespace zelk::cli
