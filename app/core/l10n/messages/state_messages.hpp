#pragma once
// Connection control, notices and the VPN service.
// Plain texts are strings; texts with inserted values are functions.
#include <functional>
#include <string>

namespace zelk {

struct StateMessages {
  static StateMessages en();
  static StateMessages ru();
};

}  // namespace zelk
