#pragma once
// Account, sign-in and purchases.
// Plain texts are strings; texts with inserted values are functions.
#include <functional>
#include <string>

namespace zelk {

struct AccountMessages {
  static AccountMessages en();
  static AccountMessages ru();
};

}  // namespace zelk
