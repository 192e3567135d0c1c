#pragma once
// Raises the top-level window above others and gives it focus.
#include "platform/plugin.hpp"

namespace zelk::platform {

class WindowToFront : public Plugin {
 public:
  static constexpr const char* kName = "window_to_front";
  virtual void activate() = 0;
};

}  // namespace zelk::platform
