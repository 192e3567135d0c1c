/*
 * Loads profiles, subscriptions and routing settings from the store and changes them through
 * imports, refreshes, removals and routing updates. Imported text is parsed into profiles;
 * subscription downloads from both imports and refreshes end in _applyServers(), which replaces
 * the stored servers and repairs the selection. _selected is a copy of a stored profile, so code
 * that rewrites the profiles must also bring that copy up to date. Operations that affect a
 * running tunnel change the data first and then await a reload or disconnect, keeping any
 * exception until the bookkeeping is finished.
 */
#include "core/state/app_state.hpp"

#include <nlohmann/json.hpp>

#include "core/features/keys/key_parser.hpp"
#include "core/features/keys/key_resolver.hpp"
#include "core/features/profiles/profile_factory.hpp"
#include "core/l10n/l10n.hpp"
#include "core/net/http_client.hpp"
#include "core/storage/kv_store.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"
#include "core/utils/text.hpp"
#include "core/utils/json_read.hpp"

namespace zelk {
namespace {

constexpr const char* kAutoSelectKey = "auto_select";
constexpr const char* kRoutingKey = "routing_settings";

bool belongsTo(const std::optional<Profile>& profile, const std::string& subscriptionId) {
  return profile && profile->subscriptionId && *profile->subscriptionId == subscriptionId;
}

}  // namespace

// Members are initialized in the order of their declaration, so _settings must stay declared
// before the repositories and _routing, which read from it.
AppState::AppState()
    : _settings(KvStore::instance()),
      _profileRepository(_settings),
      _subscriptionRepository(_settings),
      _routing(_loadRouting()) {
  _autoSelect = _settings.getBool(kAutoSelectKey);
  // Must run before getActive(), so that the selected copy already carries the subscription id the
  // migration gives it.
  _migrateLegacyProfiles();
  _selected = _profileRepository.getActive();
}

AppState::~AppState() {
  dispose();
}

// The destructor calls this again after an explicit call, so each step has to tolerate being
// repeated.
void AppState::dispose() {
  _scope.close();
  _healthTimer.cancel();
  _restartTimer.cancel();
  _statusSubscription.reset();
  _delaySubscription.reset();
  _exitSubscription.reset();
  _notices.close();
  _lost.close();
}

// Runs from the constructor's initializer list and may therefore use only members declared before
// _routing. Absent, malformed or rejected text gives the default settings instead of making
// construction fail.
RoutingSettings AppState::_loadRouting() const {
  const auto text = _settings.getString(kRoutingKey);
  if (!text || text->empty()) return RoutingSettings{};
  try {
    const auto json = jsonread::parse(*text);
    if (!json.is_object()) return RoutingSettings{};
    return RoutingSettings::fromJson(json);
  } catch (const std::exception&) {
    return RoutingSettings{};
  }
}

// Legacy profiles have a subscription URL but no subscription id. Each gets the id derived from
// its URL, so the next start finds none left and returns at the zero count.
void AppState::_migrateLegacyProfiles() {
  const std::vector<Profile> all = _profileRepository.getAll();
  const auto isLegacy = [](const Profile& p) {
    return (!p.subscriptionId || p.subscriptionId->empty()) && p.subscriptionUrl &&
           !p.subscriptionUrl->empty();
  };
  const auto legacyCount = std::count_if(all.begin(), all.end(), isLegacy);
  if (legacyCount == 0) return;
  const std::optional<Profile> active = _profileRepository.getActive();
  std::vector<Profile> migrated;
  migrated.reserve(all.size());
  for (const Profile& profile : all) {
    if (!isLegacy(profile)) {
      migrated.push_back(profile);
      continue;
    }
    const std::string url = *profile.subscriptionUrl;
    const std::string id = Subscription::idForUrl(url);
    // Profiles with the same URL share one id: the first creates the record and supplies its
    // expiry time, the following ones find it here.
    if (!_subscriptionRepository.byId(id)) {
      Subscription created;
      created.id = id;
      created.url = url;
      created.meta.expiresAt = profile.expiresAt;
      created.addedAt = Scheduler::current().now();
      _subscriptionRepository.upsert(created);
    }
    migrated.push_back(profile.copyWith({.subscriptionUrl = std::optional<std::string>(url),
                                         .subscriptionId = std::optional<std::string>(id)}));
  }
  _profileRepository.replaceAll(std::move(migrated));
  // The active profile was read before replaceAll() and is set again after it, so the choice does
  // not depend on what the replacement does to the active id.
  if (active) _profileRepository.setActiveId(active->id);
  logVpnInfo("Миграция: " + std::to_string(legacyCount) + " профилей привязаны к подпискам");
}

// A missing and an empty subscription id both count as standalone, matching the test in the
// migration.
std::vector<Profile> AppState::standaloneProfiles() const {
  std::vector<Profile> out;
  for (const Profile& p : _profileRepository.getAll()) {
    if (!p.subscriptionId || p.subscriptionId->empty()) out.push_back(p);
  }
  return out;
}

std::vector<Profile> AppState::profilesOf(const std::string& subscriptionId) const {
  return _profileRepository.bySubscription(subscriptionId);
}

std::optional<Subscription> AppState::subscriptionOf(const std::optional<Profile>& profile) const {
  if (!profile || !profile->subscriptionId) return std::nullopt;
  return _subscriptionRepository.byId(*profile->subscriptionId);
}

// For a subscription server this is the whole subscription, not just the selected one. If nothing
// is stored for it any more, the selected copy stands alone, so the list is empty only without a
// selection.
std::vector<Profile> AppState::serversForSession() const {
  if (!_selected) return {};
  if (!_selected->subscriptionId) return {*_selected};
  std::vector<Profile> servers = profilesOf(*_selected->subscriptionId);
  if (servers.empty()) return {*_selected};
  return servers;
}

std::optional<RoutingProfile> AppState::_routingProfileOf(
    const std::optional<Profile>& profile) const {
  const std::optional<Subscription> subscription = subscriptionOf(profile);
  if (!subscription || !subscription->meta.routingEnabled) return std::nullopt;
  return RoutingProfile::parseHeader(subscription->meta.routing.value_or(""));
}

std::optional<RoutingProfile> AppState::routingProfileForSession() const {
  return _routingProfileOf(_selected);
}

// The id may outlive its profile, since removeProfile() leaves the routing settings alone; such an
// id gives nothing.
std::optional<Profile> AppState::mobileProfile() const {
  if (_routing.mobileProfileId.empty()) return std::nullopt;
  for (const Profile& p : _profileRepository.getAll()) {
    if (p.id == _routing.mobileProfileId) return p;
  }
  return std::nullopt;
}

// Keeps the copy in memory and the stored id in step. It does not notify; the caller does that
// once its other changes are made.
void AppState::_setActive(const Profile& profile) {
  _selected = profile;
  _profileRepository.setActiveId(profile.id);
}

// Listeners run inside notifyListeners(), so memory and store are both updated before it.
void AppState::_storeRouting(RoutingSettings settings) {
  _routing = std::move(settings);
  _settings.setString(kRoutingKey, _routing.toJson().dump());
  notifyListeners();
}

Task<void> AppState::setRouting(RoutingSettings settings) {
  if (settings == _routing) co_return;
  const RoutingSettings previous = _routing;
  // Kept because `settings` is moved away on the next line. Comparing it with _routing after the
  // wait shows whether a later call stepped in: if A was replaced by B and B failed, A returns,
  // but if C was set meanwhile, C stays.
  const RoutingSettings wanted = settings;
  _storeRouting(std::move(settings));
  // C++ forbids co_await inside a catch handler, so the exception is carried out of it and the
  // reconnect is awaited afterwards.
  std::exception_ptr failure;
  try {
    co_await _reloadIfConnected();
  } catch (...) {
    failure = std::current_exception();
  }
  // A disconnect that overtook the reload leaves the new settings for the next connect.
  if (!failure || isCancelled(failure)) co_return;
  // Neither the reload nor the reconnect took the new settings: keep the ones
  // the tunnel last ran with (unless a later change replaced them meanwhile),
  // bring it back with them, and let the caller show why.
  if (_routing == wanted) {
    logVpnError("Маршрутизация не применилась, возвращаем прежние настройки", failure);
    _storeRouting(previous);
    // Reconnects only from a full stop and only when a session can be built; in any other status
    // the connection is left as it is.
    if (_status == ConnectionStatus::disconnected && buildSession()) {
      try {
        co_await connect();
      } catch (...) {
        logVpnError("Переподключение с прежней маршрутизацией", std::current_exception());
      }
    }
  }
  // The caller gets the original failure even if the reconnect succeeded; a failure of the
  // reconnect itself is only logged.
  std::rethrow_exception(failure);
}

void AppState::removeProfile(const std::string& id) {
  _profileRepository.remove(id);
  _latencies.erase(id);
  if (_selected && _selected->id == id) _selected = _profileRepository.getActive();
  notifyListeners();
}

void AppState::_forgetLatenciesOf(const std::string& subscriptionId,
                                  const std::set<std::string>& keep) {
  // Matches ids that begin with the subscription id and a dash: "ab-" covers "ab-1" but not
  // "abc-1". The dash keeps one subscription's cleanup away from another whose id merely starts
  // the same.
  const std::string prefix = subscriptionId + "-";
  for (auto it = _latencies.begin(); it != _latencies.end();) {
    if (it->first.rfind(prefix, 0) == 0 && keep.count(it->first) == 0) {
      it = _latencies.erase(it);
    } else {
      ++it;
    }
  }
}

Task<void> AppState::removeSubscription(std::string subscriptionId) {
  const bool wasSelected = belongsTo(_selected, subscriptionId);
  _subscriptionRepository.remove(subscriptionId);
  _profileRepository.removeBySubscription(subscriptionId);
  _forgetLatenciesOf(subscriptionId, {});
  std::exception_ptr failure;
  if (wasSelected) {
    _selected = _profileRepository.getActive();
    // Writes the replacement's id back, so the stored active profile agrees with _selected.
    if (_selected) _profileRepository.setActiveId(_selected->id);
    if (_status == ConnectionStatus::connected) {
      try {
        co_await disconnect();
      } catch (...) {
        failure = std::current_exception();
      }
    }
  }
  // The data is gone whether or not the disconnect worked, so listeners are told before the
  // failure is rethrown.
  notifyListeners();
  if (failure) std::rethrow_exception(failure);
}

// --- imports ---

Task<ResolvedKey> AppState::_fetch(std::string url) {
  // No co_await inside ?: here: g++ 12 frees the operands' temporaries early.
  if (_httpClient) co_return co_await KeyResolver::fetchSubscription(*_httpClient, url);
  co_return co_await KeyResolver::fetchSubscription(url);
}

Task<ImportResult> AppState::importKey(std::string text) {
  const ParsedKey parsed = KeyParser::parse(text);
  const AppLocalizations& s = L10n::s();
  if (parsed.type == KeyType::unknown) co_return ImportResult{false, s.importUnsupportedFormat};
  if (parsed.type == KeyType::subscription) co_return co_await importSubscription(parsed.value);
  const std::vector<Profile> found = ProfileFactory::fromAllKeys(parsed.value);
  if (found.empty()) co_return ImportResult{false, s.importUnrecognizedKey};
  // Existing profiles are kept; the first imported server becomes the selection and automatic
  // choice is switched off.
  _profileRepository.addOrReplaceAll(found);
  _setActive(found.front());
  _setAutoSelect(false);
  notifyListeners();
  const AppLocalizations& now = L10n::s();
  co_return ImportResult{true, found.size() == 1
                                   ? now.importAdded(found.front().name)
                                   : now.importServersAdded(static_cast<int64_t>(found.size()))};
}

Task<ImportResult> AppState::importSubscription(std::string url, std::optional<bool> makeActive) {
  url = std::string(text::trim(url));  // pasted with spaces or not, it is the same subscription
  const std::string id = Subscription::idForUrl(url);
  ResolvedKey resolved;
  std::exception_ptr failure;
  try {
    resolved = co_await _fetch(url);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure)
    co_return ImportResult{false, L10n::s().importSubscriptionLoadError(textForm(failure))};

  // Looked up after the download, because the record may have been added or changed during the
  // wait.
  const std::optional<Subscription> existing = _subscriptionRepository.byId(id);
  const DateTime now = Scheduler::current().now();
  Subscription base;
  if (existing) {
    base = *existing;
  } else {
    base.id = id;
    base.url = url;
    base.meta = resolved.meta;
    base.addedAt = now;
  }
  const Subscription record = base.copyWith({.url = url,
                                             .meta = resolved.meta,
                                             .lastUpdatedAt = now,
                                             .lastError = std::optional<std::string>{}});
  const std::vector<Profile> profiles = ProfileFactory::fromAllKeys(
      resolved.body,
      {.expiresAt = resolved.meta.expiresAt, .subscriptionId = id, .subscriptionUrl = url});
  // Checked before anything is written, so a download without usable servers leaves an existing
  // subscription and its servers untouched.
  if (profiles.empty()) co_return ImportResult{false, describeImportFailure(resolved)};

  // Without an explicit makeActive, a new subscription takes over the selection, while importing a
  // known one again only updates its servers.
  _subscriptionRepository.upsert(record);
  _applyServers(record, profiles, makeActive.value_or(!existing.has_value()));
  notifyListeners();
  const AppLocalizations& s = L10n::s();
  const auto count = static_cast<int64_t>(profiles.size());
  co_return ImportResult{true, existing ? s.importSubscriptionUpdated(count)
                                        : s.importSubscriptionAdded(count, record.displayTitle())};
}

// Shared by import and refresh. It neither notifies nor touches the tunnel; both are up to the
// caller.
void AppState::_applyServers(const Subscription& subscription, const std::vector<Profile>& profiles,
                             bool makeActive) {
  const std::optional<std::string> previous =
      _selected ? std::optional<std::string>(_selected->id) : std::nullopt;
  _profileRepository.replaceForSubscription(subscription.id, profiles);
  std::set<std::string> fresh;
  for (const Profile& p : profiles) fresh.insert(p.id);
  // Servers whose ids survive the update keep their measured latency; the others lose theirs.
  _forgetLatenciesOf(subscription.id, fresh);
  // The stored list may have dropped duplicates: select from what was stored.
  const std::vector<Profile> stored = profilesOf(subscription.id);
  if (stored.empty()) return;
  if (makeActive) {
    _setActive(stored.front());
    _setAutoSelect(false);
    return;
  }
  if (!previous) return;
  for (const Profile& p : stored) {
    if (p.id == *previous) {
      // The id is already the stored active one, so only the copy in memory is renewed with the
      // server's new data.
      _selected = p;
      return;
    }
  }
  // Reached when the selected id is not in the new list. With B selected and A, C stored, A
  // becomes active; a selection from elsewhere stays as it is.
  if (belongsTo(_selected, subscription.id)) _setActive(stored.front());
}

Task<void> AppState::refreshSubscription(std::string subscriptionId) {
  const std::optional<Subscription> found = _subscriptionRepository.byId(subscriptionId);
  // A second call for the same subscription returns at once and does not wait for the refresh in
  // progress.
  if (!found || _refreshing.count(subscriptionId) != 0) co_return;
  _refreshing.insert(subscriptionId);
  notifyListeners();
  const Subscription subscription = *found;
  std::exception_ptr failure;
  try {
    const ResolvedKey resolved = co_await _fetch(subscription.url);
    const std::vector<Profile> profiles =
        ProfileFactory::fromAllKeys(resolved.body, {.expiresAt = resolved.meta.expiresAt,
                                                    .subscriptionId = subscription.id,
                                                    .subscriptionUrl = subscription.url});
    // Re-read: an import of the same URL may have written meanwhile.
    const Subscription current =
        _subscriptionRepository.byId(subscriptionId).value_or(subscription);
    // The old servers and lastUpdatedAt stay as they were and only the error is recorded, so this
    // attempt does not postpone the next due refresh.
    if (profiles.empty()) {
      _subscriptionRepository.upsert(
          current.copyWith({.lastError = describeImportFailure(resolved)}));
    } else {
      // Taken before _applyServers(), which may change _selected, and after the download, during
      // which the connection may have changed.
      const bool wasRunning =
          _status == ConnectionStatus::connected && belongsTo(_selected, subscriptionId);
      std::set<std::string> oldIds, newIds;
      for (const Profile& p : profilesOf(subscriptionId)) oldIds.insert(p.id);
      const Subscription updated = current.copyWith({.meta = resolved.meta,
                                                     .lastUpdatedAt = Scheduler::current().now(),
                                                     .lastError = std::optional<std::string>{}});
      _subscriptionRepository.upsert(updated);
      _applyServers(updated, profiles, false);
      for (const Profile& p : profilesOf(subscriptionId)) newIds.insert(p.id);
      // Compared as sets, so a new order alone does not disturb the tunnel: {a, b} to {b, a} keeps
      // it running, {a, b} to {a, c} reloads it.
      if (wasRunning && newIds != oldIds) co_await _reloadIfConnected();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Read again because the record may already hold the new metadata when it was the reload that
    // failed; writing the older copy would undo that.
    const Subscription current =
        _subscriptionRepository.byId(subscriptionId).value_or(subscription);
    _subscriptionRepository.upsert(current.copyWith({.lastError = textForm(failure)}));
    logVpnError("Обновление подписки «" + current.displayTitle() + "»", failure);
  }
  // Success and failure both pass here. An id left in the set would make the guard at the top turn
  // away every later refresh of it.
  _refreshing.erase(subscriptionId);
  notifyListeners();
}

// Only one pass runs at a time; a call during a pass returns at once.
Task<void> AppState::refreshDueSubscriptions() {
  if (_refreshingDue) co_return;
  _refreshingDue = true;
  std::exception_ptr failure;
  try {
    const DateTime now = Scheduler::current().now();
    for (const Subscription& subscription : _subscriptionRepository.getAll()) {
      const auto interval =
          std::chrono::duration_cast<std::chrono::milliseconds>(subscription.updateInterval())
              .count();
      // A subscription never updated is due. With a 12 h interval (43,200,000 ms), one updated 11
      // h ago (39,600,000 ms) is skipped, and one updated exactly 12 h ago is refreshed.
      const bool due =
          !subscription.lastUpdatedAt || now.ms - subscription.lastUpdatedAt->ms >= interval;
      // Refreshed one after another. refreshSubscription() records a failed download itself, so
      // the loop goes on to the next one.
      if (due) co_await refreshSubscription(subscription.id);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared before the rethrow, otherwise no later pass could start.
  _refreshingDue = false;
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zelk
