#pragma once
// A per-installation identifier sent with every subscription request, so a
// subscription server can count the devices of one key.
#include "core/net/http_client.hpp"

namespace zelk {

class DeviceId {
 public:
  static constexpr const char* kStoreKey = "subscription_hwid";

  // 16 lower-case hex digits, generated on first use and kept in the store.
  static std::string value();
  // "x-hwid", "x-device-os", "x-ver-os", in this order.
  static HttpHeaders headers();
  // The operating system's version as sent in "x-ver-os".
  static std::string osVersion();
};

}  // namespace zelk
