#pragma once
// Messages with plural forms, shared by several features, and the refusal
// of a second writer of the settings.
#include <cstdint>
#include <functional>
#include <string>

namespace zelk {

struct CoreMessages {
  std::function<std::string(int64_t count, const std::string& title)> importSubscriptionAdded;
  std::function<std::string(int64_t count)> importSubscriptionUpdated;
  std::function<std::string(int64_t count)> subscriptionServers;
  std::function<std::string(int64_t count)> purchaseDays;
  std::function<std::string(int64_t count)> fmtInMinutes;
  std::function<std::string(int64_t count)> fmtInHours;
  std::function<std::string(int64_t count)> fmtInDays;
  std::function<std::string(const std::string& error)> importSubscriptionLoadError;
  // Another process (the application or zelkctl) holds the settings' lock.
  std::string storeLocked;

  static CoreMessages en();
  static CoreMessages ru();
};

}  // namespace zelk
