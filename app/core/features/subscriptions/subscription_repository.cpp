/*
 * Holds the subscriptions in memory and writes the whole list back after each change. Lookups use
 * the copy loaded by the constructor, so a later change to the stored text from elsewhere is not
 * seen and the next save overwrites it.
 */
#include "core/features/subscriptions/subscription_repository.hpp"

#include <algorithm>

#include "core/features/profiles/records_by_id.hpp"
#include "core/storage/kv_store.hpp"

namespace zelk {

SubscriptionRepository::SubscriptionRepository() : SubscriptionRepository(KvStore::instance()) {}

SubscriptionRepository::SubscriptionRepository(KvStore& store) : _store(store) {
  try {
    _items = Subscription::listFromJson(_store.getString(kSubscriptionsKey).value_or(""));
  } catch (const std::exception&) {
    _items.clear();
  }
}

std::optional<Subscription> SubscriptionRepository::byId(const std::string& id) const {
  const auto it = records_by_id::find(_items, id);
  if (it == _items.end()) return std::nullopt;
  // The caller gets a copy; changes to it count only after upsert.
  return *it;
}

void SubscriptionRepository::upsert(const Subscription& subscription) {
  records_by_id::upsert(_items, subscription);
  _save();
}

void SubscriptionRepository::remove(const std::string& id) {
  records_by_id::removeAll(_items, id);
  // Saves even if no record had this id.
  _save();
}

void SubscriptionRepository::_save() {
  _store.setString(kSubscriptionsKey, Subscription::listToJson(_items));
}

}  // namespace zelk
