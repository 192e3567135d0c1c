#pragma once
// The home screen, the connection hero and the power button.
// Plain texts are strings; texts with inserted values are functions.
#include <functional>
#include <string>

namespace zelk {

struct HomeMessages {
  std::string homeHeroOff;

  static HomeMessages en();
  static HomeMessages ru();
};

}  // namespace zelk
