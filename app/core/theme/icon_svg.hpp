#pragma once
// Outline icons on a 24 x 24 grid, kept as SVG path data and drawn as
// stroked paths (no fill, round caps and joins).
#include <string>
#include <vector>

namespace zelk {

struct AppIconData {
  std::vector<std::string> paths;  // SVG path strings, drawn in order
  double strokeWidth = 1.8;
};

}  // namespace zelk
