#include "core/controllers/account_controller.hpp"

#include <glib.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/async/scheduler.hpp"
#include "core/async/task_scope.hpp"
#include "core/l10n/l10n.hpp"
#include "core/state/app_state.hpp"
#include "core/storage/kv_store.hpp"
#include "core/storage/secure_store.hpp"
#include "core/utils/build_settings.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"
#include "core/utils/platform_error.hpp"
#include "core/utils/json_read.hpp"

namespace zelk {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr auto kPollInterval = 2s;
constexpr auto kSignInDeadline = 600s;
constexpr int64_t kSyncSpacingMs = 60'000;

// Runs `fire` when the frame holding it ends, also when a waiting task is
// destroyed (a closed sheet), so a busy flag never stays set behind it.
template <class F>
class OnExit {
 public:
  explicit OnExit(F fire) : _fire(std::move(fire)) {}
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;
  ~OnExit() {
    try {
      _fire();
    } catch (...) {
      reportUncaughtError(std::current_exception());
    }
  }

 private:
  F _fire;
};

std::string consoleOrigin() {
  std::string origin = settings::consoleOrigin();
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

// Only a web page may be handed to the browser: the link comes from the
// network, and the launcher would open any scheme with its default handler.
bool isWebLink(const std::string& link) {
  GUri* uri = g_uri_parse(link.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool web =
      scheme &&
      (g_ascii_strcasecmp(scheme, "https") == 0 || g_ascii_strcasecmp(scheme, "http") == 0) &&
      host && *host;
  g_uri_unref(uri);
  return web;
}

// A stored JSON number as a key id, truncated; none for other values and for
// numbers no key id can be.
std::optional<int64_t> keyIdOf(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (!value.is_number_float()) return std::nullopt;
  const double n = std::trunc(value.get<double>());
  // 2^63 is exact as a double; anything from there on does not fit.
  if (!std::isfinite(n) || n >= 9223372036854775808.0 || n < -9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<int64_t>(n);
}

std::optional<OrderedSet> knownIdsFrom(const std::string& text) {
  const Json json = jsonread::parseOrDiscarded(text);
  if (!json.is_array()) return std::nullopt;
  OrderedSet ids;
  for (const Json& item : json) {
    if (!item.is_string()) return std::nullopt;
    ids.insert(item.get<std::string>());
  }
  return ids;
}

std::optional<KeyIdMap> keyIdsFrom(const std::string& text) {
  const Json json = jsonread::parseOrDiscarded(text);
  if (!json.is_object()) return std::nullopt;
  KeyIdMap map;
  for (const auto& [id, value] : json.items()) {
    const std::optional<int64_t> keyId = keyIdOf(value);
    if (!keyId) return std::nullopt;
    map.set(id, *keyId);
  }
  return map;
}

// What a failed sign-in tells the user; none when the user cancelled it.
std::optional<std::string> signInFailureText(std::exception_ptr failure) {
  const AppLocalizations& s = L10n::s();
  try {
    std::rethrow_exception(failure);
  } catch (const PlatformError& error) {
    if (error.code() == "CANCELED") return std::nullopt;
    logVpnError("Аккаунт: вход не удался", error);
    return s.accountSignInFailedWith(error.message().empty() ? error.code() : error.message());
  } catch (const AccountApiError& error) {
    return error.message();
  } catch (...) {
    logVpnError("Аккаунт: вход не удался", failure);
    return s.accountSignInFailedWith(textForm(failure));
  }
}

}  // namespace

// --- KeyIdMap ---

void KeyIdMap::set(const std::string& subscriptionId, int64_t keyId) {
  const auto [it, added] = _index.emplace(subscriptionId, _entries.size());
  if (added) {
    _entries.emplace_back(subscriptionId, keyId);
  } else {
    _entries[it->second].second = keyId;
  }
}

std::optional<int64_t> KeyIdMap::find(const std::string& subscriptionId) const {
  const auto it = _index.find(subscriptionId);
  if (it == _index.end()) return std::nullopt;
  return _entries[it->second].second;
}

// --- AccountController ---

AccountController::AccountController(AppState& appState, SecureStore& secureStore,
                                     AccountDesktop desktop, std::unique_ptr<AccountApi> api)
    : _appState(appState),
      _api(api ? std::move(api) : std::make_unique<AccountApi>()),
      _secureStore(secureStore),
      _desktop(std::move(desktop)) {}

AccountController::~AccountController() = default;

KvStore& AccountController::_prefs() const {
  return KvStore::instance();
}

AccountController::DeviceIdentity AccountController::_deviceIdentity() {
  return {"Linux", "linux"};
}

Task<void> AccountController::load() {
  std::optional<std::string> stored;
  std::exception_ptr readFailure;
  try {
    stored = co_await _secureStore.read(kTokenKey);
  } catch (...) {
    readFailure = std::current_exception();
  }
  if (readFailure) {
    // A keyring we cannot read will not get better by itself: start over
    // signed out rather than fail at every start.
    logVpnError("Аккаунт: хранилище не читается, сбрасываем", readFailure);
    try {
      co_await _secureStore.removeAll();
    } catch (...) {
    }
  } else if (stored && !stored->empty()) {
    _token = std::move(stored);
    ++_session;
  }
  _userName = _prefs().getString(kUserNameKey);
  _loadKnown();
  notifyListeners();
  if (_token) co_await sync(true);
}

void AccountController::_loadKnown() {
  KvStore& prefs = _prefs();
  if (const auto text = prefs.getString(kKnownIdsKey)) {
    if (auto ids = knownIdsFrom(*text)) _knownIds = std::move(*ids);
  }
  if (const auto text = prefs.getString(kKeyIdsKey)) {
    if (auto map = keyIdsFrom(*text)) _keyIdBySubscription = std::move(*map);
  }
}

void AccountController::_saveKnown() {
  Json ids = Json::array();
  for (const std::string& id : _knownIds) ids.push_back(id);
  Json map = Json::object();
  for (const auto& [id, keyId] : _keyIdBySubscription.entries()) map[id] = keyId;
  KvStore& prefs = _prefs();
  prefs.setString(kKnownIdsKey, ids.dump());
  prefs.setString(kKeyIdsKey, map.dump());
}

// --- sign-in and sign-out ---

Task<std::optional<std::string>> AccountController::login() {
  const int attempt = ++_loginAttempt;
  const Pkce pkce = Pkce::generate();
  _signingIn = true;
  notifyListeners();
  // A superseded attempt leaves the flag to the newer one.
  const OnExit done([this, attempt] {
    if (_loginAttempt != attempt) return;
    _signingIn = false;
    notifyListeners();
  });

  std::optional<std::string> answer;
  std::exception_ptr failure;
  try {
    const DeviceIdentity device = _deviceIdentity();
    const std::optional<LoginResult> result =
        co_await _loginDesktop(pkce, attempt, device.deviceName, device.platform);
    if (!result) co_return std::nullopt;
    co_await _secureStore.write(kTokenKey, result->token);
    _token = result->token;
    ++_session;
    _userName = result->name;
    _prefs().setString(kUserNameKey, result->name);
    notifyListeners();
    co_await sync(true);
    answer = L10n::s().accountSignedInAs(result->name);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) answer = signInFailureText(failure);
  co_return answer;
}

Task<std::optional<LoginResult>> AccountController::_loginDesktop(Pkce pkce, int attempt,
                                                                  std::string deviceName,
                                                                  std::string platform) {
  co_await _desktop.openUrl(consoleOrigin() + "/app-login?challenge=" + pkce.challenge +
                            "&desktop=1");
  // Monotonic time: a clock set back must not stretch the wait.
  Scheduler& scheduler = Scheduler::current();
  const auto deadline = scheduler.monotonic() + kSignInDeadline;
  std::optional<LoginResult> result;
  while (!result) {
    if (scheduler.monotonic() >= deadline) {
      throw AccountApiError(L10n::s().accountSignInTimedOut);
    }
    co_await sleep(kPollInterval);
    if (_loginAttempt != attempt) co_return std::nullopt;
    try {
      result = co_await _api->poll(deviceName, platform, pkce.verifier);
    } catch (const AccountApiError&) {
      throw;
    } catch (...) {
      // No network, a time-out or a garbled answer: the user may still be
      // confirming in the browser, so keep asking until the deadline.
      logVpnError("Аккаунт: опрос входа", std::current_exception());
    }
  }
  if (_desktop.bringToFront) {
    try {
      _desktop.bringToFront();
    } catch (...) {
    }
  }
  co_return result;
}

Task<void> AccountController::logout() {
  if (_token) co_await _api->logout(*_token);
  co_await _signOutLocally();
}

Task<void> AccountController::_signOutLocally() {
  // First of all, so that work of the old session resuming during the
  // removals below stops instead of adding to what is being cleared.
  ++_session;
  // The removals and the cleared bookkeeping reach the disk together.
  const KvStore::Batch oneWrite(_prefs());
  const std::vector<std::string> ids = _knownIds.items();
  for (const std::string& id : ids) co_await _appState.removeSubscription(id);
  _knownIds = {};
  _keyIdBySubscription = {};
  _keys.clear();
  _saveKnown();
  _token.reset();
  _userName.reset();
  _lastSync.reset();
  try {
    co_await _secureStore.remove(kTokenKey);
  } catch (...) {
  }
  _prefs().remove(kUserNameKey);
  notifyListeners();
}

// --- the web console ---

Task<void> AccountController::openConsole(std::string path) {
  std::optional<std::string> link;
  if (_token) {
    const uint64_t session = _session;
    bool refused = false;
    std::exception_ptr failure;
    try {
      std::string ticket = co_await _api->webTicket(*_token, path);
      // The message leaves the link out: it signs whoever opens it in.
      if (!isWebLink(ticket)) throw FormatError("the account link is not a web address");
      link = std::move(ticket);
    } catch (const AccountUnauthorized&) {
      refused = true;
    } catch (...) {
      failure = std::current_exception();
    }
    if (refused && session == _session) co_await _signOutLocally();
    if (failure) logVpnError("Аккаунт: ссылка в кабинет не получена", failure);
  }
  const std::string target = link ? *link : consoleOrigin() + path;
  bool opened = false;
  try {
    opened = co_await _desktop.openUrl(target);
  } catch (...) {
  }
  if (!opened) co_await _desktop.openUrl(target);
}

// --- lookups ---

std::optional<int64_t> AccountController::keyIdFor(
    const std::optional<std::string>& subscriptionId) const {
  if (!subscriptionId) return std::nullopt;
  return _keyIdBySubscription.find(*subscriptionId);
}

std::optional<AccountKey> AccountController::keyForSubscription(
    const std::optional<std::string>& subscriptionId) const {
  const std::optional<int64_t> keyId = keyIdFor(subscriptionId);
  if (!keyId) return std::nullopt;
  for (const AccountKey& key : _keys) {
    if (key.id == *keyId) return key;
  }
  return std::nullopt;
}

// --- account calls ---

template <class T>
Task<T> AccountController::_authed(std::function<Task<T>(std::string token)> call) {
  if (!_token) throw AccountUnauthorized();
  const uint64_t session = _session;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await call(*_token);
      co_return;
    } else {
      co_return co_await call(*_token);
    }
  } catch (const AccountUnauthorized&) {
  }
  // A refusal of a token we already replaced says nothing about the new one.
  if (session == _session) co_await _signOutLocally();
  throw AccountUnauthorized();
}

Task<std::vector<Tariff>> AccountController::tariffs() {
  return _api->tariffs();
}

Task<std::vector<Location>> AccountController::locations() {
  return _authed<std::vector<Location>>([this](std::string t) { return _api->locations(t); });
}

Task<PaymentStart> AccountController::createPayment(std::optional<std::string> location,
                                                    PaymentMethod method, std::string planId,
                                                    std::optional<int64_t> keyId) {
  return _authed<PaymentStart>([this, location, method, planId, keyId](std::string t) {
    return _api->createPayment(t, location, method, planId, keyId);
  });
}

Task<std::string> AccountController::paymentStatus(int64_t orderId) {
  return _authed<std::string>(
      [this, orderId](std::string t) { return _api->paymentStatus(t, orderId); });
}

Task<int64_t> AccountController::redeemPromo(std::string code,
                                             std::optional<std::string> location) {
  return _authed<int64_t>(
      [this, code, location](std::string t) { return _api->redeemPromo(t, code, location); });
}

Task<void> AccountController::changeLocation(int64_t keyId, std::string location) {
  // Named first: g++ 12 destroys a temporary made inside a co_await twice.
  std::function<Task<void>(std::string)> call = [this, keyId, location](std::string t) {
    return _api->changeLocation(t, keyId, location);
  };
  co_await _authed<void>(std::move(call));
  co_await sync(true);
}

// --- synchronisation ---

Task<void> AccountController::sync(bool force) {
  if (!_token || _syncing) co_return;
  if (!force && _lastSync) {
    // A clock set back does not hold synchronisation off.
    const int64_t age = Scheduler::current().now().ms - _lastSync->ms;
    if (age >= 0 && age < kSyncSpacingMs) co_return;
  }
  _syncing = true;
  notifyListeners();
  const OnExit done([this] {
    _syncing = false;
    notifyListeners();
  });
  co_await _runSync();
}

Task<void> AccountController::_runSync() {
  // The subscriptions imported and removed and the bookkeeping that names
  // them reach the disk in one write: a crash halfway leaves the old state,
  // never subscriptions of the account that it does not know as its own.
  const KvStore::Batch oneWrite(_prefs());
  const uint64_t session = _session;
  std::vector<std::string> imported;  // ids this run added to the device
  bool refused = false;
  std::exception_ptr failure;
  try {
    const std::vector<AccountKey> fetched = co_await _api->keys(*_token);
    if (session != _session) co_return;

    OrderedSet existingIds;
    for (const Subscription& subscription : _appState.subscriptions()) {
      existingIds.insert(subscription.id);
    }
    const SyncPlan plan = planSync(existingIds, fetched, _knownIds);

    for (const std::string& url : plan.toImport) {
      const bool makeActive = !_appState.selected().has_value();
      const ImportResult result = co_await _appState.importSubscription(url, makeActive);
      if (result.ok) imported.push_back(Subscription::idForUrl(url));
      if (session != _session) {
        // Signed out meanwhile: nothing of this account may stay behind.
        co_await _takeBack(imported);
        co_return;
      }
      if (!result.ok) logVpnError("Аккаунт: подписка не добавилась – " + result.message);
    }
    for (const std::string& id : plan.toRemove) {
      co_await _appState.removeSubscription(id);
      if (session != _session) co_return;
    }

    _knownIds = plan.known;
    _keyIdBySubscription = {};
    for (const AccountKey& key : fetched) {
      _keyIdBySubscription.set(Subscription::idForUrl(key.subscriptionUrl), key.id);
    }
    _keys = fetched;
    _saveKnown();
    _lastSync = Scheduler::current().now();
    logVpnInfo("Аккаунт: ключей " + std::to_string(fetched.size()) + ", добавлено " +
               std::to_string(plan.toImport.size()) + ", убрано " +
               std::to_string(plan.toRemove.size()));
  } catch (const AccountUnauthorized&) {
    refused = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (session != _session) co_return;
  if (refused) {
    logVpnInfo("Аккаунт: устройство отозвано, выходим");
    co_await _signOutLocally();
  } else if (failure) {
    logVpnError("Аккаунт: синхронизация не удалась", failure);
  }
}

Task<void> AccountController::_takeBack(std::vector<std::string> ids) {
  for (const std::string& id : ids) co_await _appState.removeSubscription(id);
}

}  // namespace zelk
