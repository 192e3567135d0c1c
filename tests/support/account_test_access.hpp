#pragma once
// Puts an AccountController into a signed-in state without a backend round
// trip, for screens that only read the controller.
#include <string>
#include <utility>

#include "core/controllers/account_controller.hpp"

namespace zelk {

struct AccountControllerTestAccess {
  static void setToken(AccountController& account, std::string token) {
    account._token = std::move(token);
  }
  // `subscriptionId` is the account's key `key` (its only key).
  static void setOnlyKey(AccountController& account, const std::string& subscriptionId,
                         const AccountKey& key) {
    account._knownIds.insert(subscriptionId);
    account._keyIdBySubscription.set(subscriptionId, key.id);
    account._keys = {key};
  }
};

}  // namespace zelk
