#pragma once
// Where secrets live (the account token): the desktop keyring in the
// application, memory in tests and tools. Failures are PlatformError.
#include <map>
#include <optional>
#include <string>

#include "core/async/task.hpp"

namespace zelk {

class SecureStore {
 public:
  virtual ~SecureStore() = default;
  // The value under key; none when there is none.
  virtual Task<std::optional<std::string>> read(std::string key) = 0;
  virtual Task<void> write(std::string key, std::string value) = 0;
  virtual Task<void> remove(std::string key) = 0;
  virtual Task<void> removeAll() = 0;
};

// Secrets kept in memory. Tests make an operation fail by naming it in
// `failing` ("read", "write", "remove", "removeAll").
class MemorySecureStore : public SecureStore {
 public:
  Task<std::optional<std::string>> read(std::string key) override;
  Task<void> write(std::string key, std::string value) override;
  Task<void> remove(std::string key) override;
  Task<void> removeAll() override;

  std::map<std::string, std::string> values;
  std::string failing;

 private:
  void failIf(const char* operation) const;
};

}  // namespace zelk
