#pragma once
// Secrets of the application (the account token) in the desktop's keyring,
// under the application's own schema. Every answer comes on a later turn of
// the main loop; a failure carries a code and the keyring's message.
#include <functional>
#include <optional>
#include <string>

#include "platform/plugin.hpp"

namespace zelk::platform {

struct SecretStoreError {
  std::string code;  // "CANCELED" when the user dismissed the keyring's prompt
  std::string message;
};

class SecretStore : public Plugin {
 public:
  static constexpr const char* kName = "secure_storage";
  using Done = std::function<void(std::optional<SecretStoreError> error)>;
  using ReadDone =
      std::function<void(std::optional<std::string> value, std::optional<SecretStoreError> error)>;

  // The value under key; none when there is no such secret.
  virtual void read(const std::string& key, ReadDone done) = 0;
  virtual void write(const std::string& key, const std::string& value, Done done) = 0;
  virtual void remove(const std::string& key, Done done) = 0;
  // Every secret of the application.
  virtual void removeAll(Done done) = 0;
};

}  // namespace zelk::platform
