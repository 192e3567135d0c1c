#pragma once
// The root, the two shells, the sidebar and the tab bar, and incoming links.
// Plain texts are strings; texts with inserted values are functions.
#include <functional>
#include <string>

namespace zelk {

struct ShellMessages {
  std::string shellTabConnection;

  static ShellMessages en();
  static ShellMessages ru();
};

}  // namespace zelk
