#pragma once
// Share links, subscriptions, import and server names.
// Plain texts are strings; texts with inserted values are functions.
#include <functional>
#include <string>

namespace zelk {

struct ServersMessages {
  static ServersMessages en();
  static ServersMessages ru();
};

}  // namespace zelk
