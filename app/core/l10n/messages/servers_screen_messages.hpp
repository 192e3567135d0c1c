#pragma once
// The servers screen, the desktop servers panel and the server sheets.
// Plain texts are strings; texts with inserted values are functions.
#include <functional>
#include <string>

namespace zelk {

struct ServersScreenMessages {
  std::string serversTitle;

  static ServersScreenMessages en();
  static ServersScreenMessages ru();
};

}  // namespace zelk
