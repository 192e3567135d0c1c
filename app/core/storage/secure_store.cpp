/*
 * Implements the in-memory secret store over a plain map. Each operation calls failIf() before
 * touching the map, so a forced failure leaves the stored values unchanged.
 */
#include "core/storage/secure_store.hpp"

#include "core/utils/platform_error.hpp"

namespace zelk {

// Thrown inside a coroutine body, so the error reaches the task's promise instead of leaving the
// call directly.
void MemorySecureStore::failIf(const char* operation) const {
  if (failing == operation) throw PlatformError("SecretStoreError", "cannot " + failing);
}

Task<std::optional<std::string>> MemorySecureStore::read(std::string key) {
  failIf("read");
  const auto it = values.find(key);
  if (it == values.end()) co_return std::nullopt;
  co_return it->second;
}

Task<void> MemorySecureStore::write(std::string key, std::string value) {
  failIf("write");
  values[key] = std::move(value);
  co_return;
}

Task<void> MemorySecureStore::remove(std::string key) {
  failIf("remove");
  values.erase(key);
  co_return;
}

Task<void> MemorySecureStore::removeAll() {
  failIf("removeAll");
  values.clear();
  co_return;
}

}  // namespace zelk
