#pragma once
// The store's one-time migration from the legacy folders, read on its own.
#include <string>
#include <vector>

#include "core/storage/kv_store.hpp"

namespace zelk {

struct KvStoreTestAccess {
  static KvEntries migrate(const std::vector<std::string>& legacyDirs) {
    return KvStore::_migrate(legacyDirs);
  }
};

}  // namespace zelk
