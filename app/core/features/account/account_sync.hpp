#pragma once
// Which subscriptions must follow the account's keys: the pure decision of a
// synchronisation. Carrying it out (imports, removals, storing what is known)
// is the account controller's.
#include <string>
#include <unordered_set>
#include <vector>

#include "core/features/account/account_models.hpp"

namespace zelk {

// Texts in the order they were first inserted, each at most once.
class OrderedSet {
 public:
  OrderedSet() = default;
  OrderedSet(std::initializer_list<std::string> items);

  // False (and the place unchanged) when it is already there.
  bool insert(const std::string& item);
  bool contains(const std::string& item) const { return _index.contains(item); }
  size_t size() const { return _items.size(); }
  bool empty() const { return _items.empty(); }
  const std::vector<std::string>& items() const { return _items; }
  auto begin() const { return _items.begin(); }
  auto end() const { return _items.end(); }

  bool operator==(const OrderedSet& other) const { return _items == other._items; }

 private:
  std::vector<std::string> _items;
  std::unordered_set<std::string> _index;
};

struct SyncPlan {
  std::vector<std::string> toImport;  // subscription URLs as delivered, in key order
  OrderedSet toRemove;                // subscription ids to remove from the device
  OrderedSet known;                   // the new set of ids the account added

  bool operator==(const SyncPlan&) const = default;
};

// existingIds: every subscription on the device; knownIds: those an earlier
// synchronisation added. Active keys missing on the device are imported (keys
// sharing one subscription are not merged); known ids whose key is gone are
// removed; a key's subscription stays while the key is on the account, active
// or not. A subscription the user added by hand is never taken over.
SyncPlan planSync(const OrderedSet& existingIds, const std::vector<AccountKey>& keys,
                  const OrderedSet& knownIds);

}  // namespace zelk
