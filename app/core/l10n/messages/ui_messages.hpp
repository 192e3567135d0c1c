#pragma once
// Theme, components, formatting and navigation.
// Plain texts are strings; texts with inserted values are functions.
#include <functional>
#include <string>

namespace zelk {

struct UiMessages {
  static UiMessages en();
  static UiMessages ru();
};

}  // namespace zelk
