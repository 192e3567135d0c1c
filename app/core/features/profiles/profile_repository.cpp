/*
 * Keeps the list of server profiles in memory and mirrors it to the key-value store. The
 * constructor loads the list once; afterwards queries read the memory copy, and each method that
 * changes the list ends in _save. The active id lives under its own key, is read from the store on
 * each getActive call and is not touched by changes to the list. List order matters, since the
 * first profile is the fallback for the active one.
 */
#include "core/features/profiles/profile_repository.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/features/profiles/profile_factory.hpp"
#include "core/features/profiles/records_by_id.hpp"
#include "core/storage/kv_store.hpp"

namespace zelk {
namespace {

// False for a profile without a subscription id, even when the given id is empty, because an unset
// optional equals no text.
bool ofSubscription(const Profile& p, const std::string& subscriptionId) {
  return p.subscriptionId == subscriptionId;
}

}  // namespace

ProfileRepository::ProfileRepository() : ProfileRepository(KvStore::instance()) {}

ProfileRepository::ProfileRepository(KvStore& store) : _store(store) {
  try {
    // A key that was never stored reads as "", which is the empty list.
    _profiles = Profile::listFromJson(_store.getString(kProfilesKey).value_or(""));
  } catch (const std::exception&) {
    _profiles.clear();
  }
}

std::optional<Profile> ProfileRepository::getActive() const {
  if (_profiles.empty()) return std::nullopt;
  // An id with no profile behind it, for example after remove, falls through to the first profile.
  // The stored id is left as it is.
  const auto id = _store.getString(kActiveIdKey);
  if (id && !id->empty()) {
    if (const auto it = records_by_id::find(_profiles, *id); it != _profiles.end()) return *it;
  }
  return _profiles.front();
}

void ProfileRepository::setActiveId(const std::string& id) {
  _store.setString(kActiveIdKey, id);
}

void ProfileRepository::addOrReplace(const Profile& profile) {
  records_by_id::upsert(_profiles, profile);
  _save();
}

void ProfileRepository::addOrReplaceAll(const std::vector<Profile>& profiles) {
  std::unordered_map<std::string, Profile*> byId;
  // These pointers are valid while _profiles keeps its size, so new profiles are collected in
  // added and inserted after the loop.
  for (Profile& p : _profiles) byId.emplace(p.id, &p);  // the first of an id, as find() does
  std::vector<Profile> added;  // in the order they came
  added.reserve(profiles.size());
  std::unordered_map<std::string, size_t> addedAt;
  for (const Profile& profile : profiles) {
    if (const auto it = byId.find(profile.id); it != byId.end()) {
      *it->second = profile;
    } else if (const auto again = addedAt.find(profile.id); again != addedAt.end()) {
      // A repeat within the input overwrites the earlier one and keeps its place.
      added[again->second] = profile;
    } else {
      addedAt.emplace(profile.id, added.size());
      added.push_back(profile);
    }
  }
  // New profiles go to the front in reverse: stored A, B with input C, D becomes D, C, A, B.
  _profiles.insert(_profiles.begin(), std::make_move_iterator(added.rbegin()),
                   std::make_move_iterator(added.rend()));
  _save();
}

void ProfileRepository::remove(const std::string& id) {
  records_by_id::removeAll(_profiles, id);
  _save();
}

void ProfileRepository::removeBySubscription(const std::string& subscriptionId) {
  std::erase_if(_profiles, [&](const Profile& p) { return ofSubscription(p, subscriptionId); });
  _save();
}

std::vector<Profile> ProfileRepository::bySubscription(const std::string& subscriptionId) const {
  std::vector<Profile> out;
  std::copy_if(_profiles.begin(), _profiles.end(), std::back_inserter(out),
               [&](const Profile& p) { return ofSubscription(p, subscriptionId); });
  return out;
}

void ProfileRepository::replaceForSubscription(const std::string& subscriptionId,
                                               std::vector<Profile> profiles) {
  const auto first = std::find_if(_profiles.begin(), _profiles.end(), [&](const Profile& p) {
    return ofSubscription(p, subscriptionId);
  });
  const bool found = first != _profiles.end();
  // Taken before the erase, which invalidates the iterator. Profiles ahead of the first match
  // survive the erase, so the index still marks the same spot: X, S1, Y, S2 shrinks to X, Y and
  // the new servers go in at 1, between them.
  const size_t index = static_cast<size_t>(first - _profiles.begin());
  std::erase_if(_profiles, [&](const Profile& p) { return ofSubscription(p, subscriptionId); });
  // A subscription with no servers in the list yet gets its servers at the front.
  const size_t at = found ? std::min(index, _profiles.size()) : 0;
  profiles = ProfileFactory::withoutDuplicateIds(std::move(profiles));
  _profiles.insert(_profiles.begin() + static_cast<std::ptrdiff_t>(at),
                   std::make_move_iterator(profiles.begin()),
                   std::make_move_iterator(profiles.end()));
  _save();
}

void ProfileRepository::replaceAll(std::vector<Profile> profiles) {
  _profiles = std::move(profiles);
  _save();
}

bool ProfileRepository::containsId(const std::string& id) const {
  return records_by_id::find(_profiles, id) != _profiles.end();
}

void ProfileRepository::_save() {
  // Writes the whole list each time, so batch methods change everything first and call this once.
  _store.setString(kProfilesKey, Profile::listToJson(_profiles));
}

}  // namespace zelk
