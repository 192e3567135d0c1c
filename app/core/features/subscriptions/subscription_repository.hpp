#pragma once
// The ordered list of subscriptions, kept in the settings store under
// "saved_subscriptions". Like the profile repository it notifies nobody;
// every change is written to the store before the call returns.
#include <optional>
#include <string>
#include <vector>

#include "core/features/subscriptions/subscription.hpp"

namespace zelk {

class KvStore;

class SubscriptionRepository {
 public:
  static constexpr const char* kSubscriptionsKey = "saved_subscriptions";

  // Loads the list once; an unreadable stored list loads as empty and stays
  // in the store until the next save replaces it.
  explicit SubscriptionRepository(KvStore& store);
  SubscriptionRepository();  // the store of KvStore::instance()

  std::vector<Subscription> getAll() const { return _items; }
  std::optional<Subscription> byId(const std::string& id) const;
  // Replaces the subscription with the same id in place, or puts it first.
  void upsert(const Subscription& subscription);
  void remove(const std::string& id);

 private:
  void _save();

  KvStore& _store;
  std::vector<Subscription> _items;
};

}  // namespace zelk
