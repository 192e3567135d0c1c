#pragma once
// AccountController: the user's account on this device — the bearer token,
// the name to show, the account's keys and which local subscriptions came
// from the account.
//
// It signs in through the system browser (a PKCE pair, then a poll every 2 s
// for at most 10 minutes), signs out, opens the web console through a
// signed-in link, follows the account's keys with local subscriptions (sync)
// and wraps the account calls so that a token the backend no longer accepts
// signs the device out at once.
//
// A change notifier: every change of its state ends with one
// notification. All work runs on the UI loop; overlapping sign-ins are
// settled by loginAttempt, overlapping synchronisations by `syncing`, and a
// sign-out that happens while a request or a synchronisation waits makes that
// work finish without touching the new state (see _session).
//
// The controller outlives every task that awaits one of its operations (the
// root view owns it and closes its screens first). A task destroyed while it
// waits (a closed sheet) still clears `signingIn` or `syncing` behind it.
//
// The token, the PKCE verifier and signed-in console links never reach the
// VPN log.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/async/change_notifier.hpp"
#include "core/async/task.hpp"
#include "core/features/account/account_api.hpp"
#include "core/features/account/account_models.hpp"
#include "core/features/account/account_sync.hpp"
#include "core/features/account/pkce.hpp"
#include "core/utils/date_time.hpp"

namespace zelk {

class AppState;
class KvStore;
class SecureStore;

// What the controller needs of the desktop; the UI fills it from its URL
// launcher and window plug-ins.
struct AccountDesktop {
  // Opens the link in the default browser: true when a handler took it;
  // failures are PlatformError.
  std::function<Task<bool>(std::string url)> openUrl;
  // Shows the application window and gives it focus.
  std::function<void()> bringToFront;
};

// Subscription id -> account key id, in the order the entries were first set.
class KeyIdMap {
 public:
  // A known id keeps its place and takes the new value.
  void set(const std::string& subscriptionId, int64_t keyId);
  std::optional<int64_t> find(const std::string& subscriptionId) const;
  size_t size() const { return _entries.size(); }
  bool empty() const { return _entries.empty(); }
  const std::vector<std::pair<std::string, int64_t>>& entries() const { return _entries; }
  bool operator==(const KeyIdMap& other) const { return _entries == other._entries; }

 private:
  std::vector<std::pair<std::string, int64_t>> _entries;
  std::unordered_map<std::string, size_t> _index;
};

class AccountController : public ChangeNotifier {
 public:
  static constexpr const char* kTokenKey = "account_token";
  static constexpr const char* kUserNameKey = "account_user_name";
  static constexpr const char* kKnownIdsKey = "account_subscription_ids";
  static constexpr const char* kKeyIdsKey = "account_key_by_subscription";

  // Does no I/O. `api` defaults to a client of the build's API origin.
  AccountController(AppState& appState, SecureStore& secureStore, AccountDesktop desktop,
                    std::unique_ptr<AccountApi> api = nullptr);
  ~AccountController() override;

  AppState& appState() const { return _appState; }
  AccountApi& api() const { return *_api; }

  // --- state (read by the screens; changed only by the controller) ---
  const std::optional<std::string>& token() const { return _token; }  // present: signed in
  const std::optional<std::string>& userName() const { return _userName; }
  // Local subscriptions the synchronisation added.
  const OrderedSet& knownIds() const { return _knownIds; }
  const KeyIdMap& keyIdBySubscription() const { return _keyIdBySubscription; }
  bool syncing() const { return _syncing; }
  bool signingIn() const { return _signingIn; }
  int loginAttempt() const { return _loginAttempt; }
  const std::optional<DateTime>& lastSync() const { return _lastSync; }
  // From the last successful synchronisation.
  const std::vector<AccountKey>& keys() const { return _keys; }

  // Restores the stored state; with a stored token, a forced synchronisation.
  Task<void> load();
  // The message to show afterwards; none when there is nothing to say (the
  // attempt was superseded or cancelled by the user).
  Task<std::optional<std::string>> login();
  Task<void> logout();
  // Makes the device's subscriptions follow the account's keys. Without
  // `force`, does nothing within 60 s of the last successful run. Never
  // throws: failures are logged.
  Task<void> sync(bool force = false);
  // Opens the web console at `path`, signed in when the backend gives a link.
  Task<void> openConsole(std::string path = "/keys");

  std::optional<int64_t> keyIdFor(const std::optional<std::string>& subscriptionId) const;
  std::optional<AccountKey> keyForSubscription(
      const std::optional<std::string>& subscriptionId) const;
  bool isFromAccount(const std::string& subscriptionId) const {
    return _knownIds.contains(subscriptionId);
  }

  // --- account calls; all but tariffs need a token (AccountUnauthorized) ---
  Task<std::vector<Tariff>> tariffs();
  Task<std::vector<Location>> locations();
  Task<PaymentStart> createPayment(std::optional<std::string> location, PaymentMethod method,
                                   std::string planId, std::optional<int64_t> keyId);
  Task<std::string> paymentStatus(int64_t orderId);
  Task<int64_t> redeemPromo(std::string code, std::optional<std::string> location);
  // Then a forced synchronisation, awaited.
  Task<void> changeLocation(int64_t keyId, std::string location);

 private:
  struct DeviceIdentity {
    std::string deviceName;
    std::string platform;
  };
  static DeviceIdentity _deviceIdentity();

  // Opens the sign-in page and polls until the backend confirms it; none when
  // a newer attempt took over.
  Task<std::optional<LoginResult>> _loginDesktop(Pkce pkce, int attempt, std::string deviceName,
                                                 std::string platform);
  // Forgets the account: its subscriptions, token, name and keys.
  Task<void> _signOutLocally();
  void _saveKnown();
  // `call` with the token; a refusal of the token signs out before it is
  // rethrown. No token: AccountUnauthorized without a request.
  template <class T>
  Task<T> _authed(std::function<Task<T>(std::string token)> call);
  KvStore& _prefs() const;
  void _loadKnown();
  Task<void> _runSync();
  Task<void> _takeBack(std::vector<std::string> ids);

  // Tests put the controller into a state without a backend round trip.
  friend struct AccountControllerTestAccess;

  AppState& _appState;
  const std::unique_ptr<AccountApi> _api;
  std::optional<std::string> _token;
  std::optional<std::string> _userName;
  OrderedSet _knownIds;
  KeyIdMap _keyIdBySubscription;
  bool _syncing = false;
  bool _signingIn = false;
  int _loginAttempt = 0;
  std::optional<DateTime> _lastSync;
  std::vector<AccountKey> _keys;
  SecureStore& _secureStore;
  AccountDesktop _desktop;
  // Changes whenever the token does. Work that started under one session and
  // resumes under another drops its results instead of writing them over the
  // new state, and a refusal of an old token does not sign out a new one.
  uint64_t _session = 0;
};

}  // namespace zelk
