#pragma once
// Update check and prompt.
// Plain texts are strings; texts with inserted values are functions.
#include <functional>
#include <string>

namespace zelk {

struct UpdateMessages {
  static UpdateMessages en();
  static UpdateMessages ru();
};

}  // namespace zelk
