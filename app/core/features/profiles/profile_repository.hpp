#pragma once
// The ordered list of all servers and the id of the active one, kept in the
// settings store under "saved_profiles" and "active_profile_id". It notifies
// nobody: the application state calls it and notifies the screens. Every
// change of the list is written to the store before the call returns.
#include <optional>
#include <string>
#include <vector>

#include "core/features/profiles/profile.hpp"

namespace zelk {

class KvStore;

class ProfileRepository {
 public:
  static constexpr const char* kProfilesKey = "saved_profiles";
  static constexpr const char* kActiveIdKey = "active_profile_id";

  // Loads the list once. A stored list that cannot be read loads as empty and
  // stays in the store untouched until the next save.
  explicit ProfileRepository(KvStore& store);
  // The store of KvStore::instance() (a StateError before the store is open).
  ProfileRepository();

  std::vector<Profile> getAll() const { return _profiles; }
  // The profile named by "active_profile_id", else the first one.
  std::optional<Profile> getActive() const;
  void setActiveId(const std::string& id);

  // Replaces the profile with the same id in place, or puts a new one first.
  void addOrReplace(const Profile& profile);
  // addOrReplace of each profile in order (new ones end up first, in reverse
  // order), in time proportional to the lists' length.
  void addOrReplaceAll(const std::vector<Profile>& profiles);
  void remove(const std::string& id);
  void removeBySubscription(const std::string& subscriptionId);
  std::vector<Profile> bySubscription(const std::string& subscriptionId) const;
  // Puts a subscription's new servers where its old block began (at the top
  // for a new subscription). Later servers with an id seen before in
  // `profiles` are dropped: an id is an outbound tag and must be unique.
  void replaceForSubscription(const std::string& subscriptionId, std::vector<Profile> profiles);
  void replaceAll(std::vector<Profile> profiles);
  bool containsId(const std::string& id) const;

 private:
  void _save();

  KvStore& _store;
  std::vector<Profile> _profiles;
};

}  // namespace zelk
