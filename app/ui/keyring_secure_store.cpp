/*
 * Adapts the plug-in's callbacks to awaitable tasks. Each operation creates a Completer, gives the
 * callback a copy, and waits on the result until the plug-in answers. An error fails the result
 * with a PlatformError that carries the plug-in's code and message.
 */
#include "ui/keyring_secure_store.hpp"

#include "core/async/shared_result.hpp"
#include "core/utils/platform_error.hpp"
#include "platform/secret_store.hpp"

namespace zelk::ui {
namespace {

std::exception_ptr toError(const platform::SecretStoreError& error) {
  return std::make_exception_ptr(PlatformError(error.code, error.message));
}

// The plug-in's answer for operations without a value.
platform::SecretStore::Done completing(Completer<void> done) {
  // Captured by value, so the callback does not refer to a local of the calling coroutine.
  return [done](std::optional<platform::SecretStoreError> error) mutable {
    if (error) {
      done.fail(toError(*error));
    } else {
      done.complete();
    }
  };
}

}  // namespace

Task<std::optional<std::string>> KeyringSecureStore::read(std::string key) {
  Completer<std::optional<std::string>> done;
  // Not completing(), because this answer also carries a value. No value without an error
  // completes normally with an empty optional.
  _plugin.read(key, [done](std::optional<std::string> value,
                           std::optional<platform::SecretStoreError> error) mutable {
    if (error) {
      done.fail(toError(*error));
    } else {
      done.complete(std::move(value));
    }
  });
  co_return co_await done.result();
}

Task<void> KeyringSecureStore::write(std::string key, std::string value) {
  Completer<void> done;
  _plugin.write(key, value, completing(done));
  co_await done.result();
}

Task<void> KeyringSecureStore::remove(std::string key) {
  Completer<void> done;
  _plugin.remove(key, completing(done));
  co_await done.result();
}

Task<void> KeyringSecureStore::removeAll() {
  Completer<void> done;
  _plugin.removeAll(completing(done));
  co_await done.result();
}

}  // namespace zelk::ui
