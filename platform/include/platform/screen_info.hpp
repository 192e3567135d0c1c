#pragma once
// The displays (monitors) and the pointer's position, in logical pixels.
#include <optional>
#include <string>
#include <vector>

#include "platform/plugin.hpp"

namespace zelk::platform {

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool contains(ScreenPoint p) const {
    return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height;
  }
};

struct DisplayInfo {
  std::string id;    // the monitor's index on its display, as text
  std::string name;  // the connector or model name, may be empty
  ScreenRect bounds;
  ScreenRect visible;  // without panels and docks
  double scaleFactor = 1;
};

class ScreenInfo : public Plugin {
 public:
  static constexpr const char* kName = "screen_info";
  virtual std::vector<DisplayInfo> displays() const = 0;
  virtual std::optional<DisplayInfo> primaryDisplay() const = 0;
  virtual std::optional<ScreenPoint> cursorScreenPoint() const = 0;
};

}  // namespace zelk::platform
