#pragma once
// The application's secrets in the desktop keyring, through the secret-store
// plug-in of the host.
#include "core/storage/secure_store.hpp"

namespace zelk::platform {
class SecretStore;
}

namespace zelk::ui {

class KeyringSecureStore : public SecureStore {
 public:
  explicit KeyringSecureStore(platform::SecretStore& plugin) : _plugin(plugin) {}

  Task<std::optional<std::string>> read(std::string key) override;
  Task<void> write(std::string key, std::string value) override;
  Task<void> remove(std::string key) override;
  Task<void> removeAll() override;

 private:
  platform::SecretStore& _plugin;
};

}  // namespace zelk::ui
