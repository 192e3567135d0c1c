/*
 * Compares the account's keys with the subscriptions on the device and those known from before,
 * and returns what to import, remove and remember, changing nothing itself.
 */
#include "core/features/account/account_sync.hpp"

#include "core/features/subscriptions/subscription.hpp"

namespace zelk {

OrderedSet::OrderedSet(std::initializer_list<std::string> items) {
  for (const auto& item : items) insert(item);
}

bool OrderedSet::insert(const std::string& item) {
  if (!_index.insert(item).second) return false;
  _items.push_back(item);
  return true;
}

SyncPlan planSync(const OrderedSet& existingIds, const std::vector<AccountKey>& keys,
                  const OrderedSet& knownIds) {
  SyncPlan plan;
  OrderedSet accountIds;
  std::vector<std::string> importedIds;
  for (const AccountKey& key : keys) {
    const std::string id = Subscription::idForUrl(key.subscriptionUrl);
    accountIds.insert(id);
    if (key.active && !existingIds.contains(id)) {
      plan.toImport.push_back(key.subscriptionUrl);
      importedIds.push_back(id);
    }
  }
  // Needs accountIds complete. With existing {a}, active keys a and b, inactive c and known {c,
  // d}: b is imported, d removed, and known becomes {c, b}.
  for (const std::string& id : knownIds) {
    if (accountIds.contains(id)) {
      plan.known.insert(id);
    } else {
      plan.toRemove.insert(id);
    }
  }
  for (const std::string& id : importedIds) plan.known.insert(id);
  return plan;
}

}  // namespace zelk
