#pragma once
// Share links, subscriptions, import and server names.
// Plain texts are strings; texts with inserted values are functions.
#include <functional>
#include <string>

namespace zelk {

struct ServersMessages {
  std::string profileUntitled;      // a stored server without a name
  std::string profileNewDefault;    // a server whose link carries no name
  std::string subscriptionDefault;  // a subscription without title or host

  static ServersMessages en();
  static ServersMessages ru();
};

}  // namespace zelk
