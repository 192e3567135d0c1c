#pragma once
// Outline icons on a 24 x 24 grid, kept as path data and turned into an SVG
// document when first drawn.
#include <string>
#include <vector>

namespace zelk {

struct AppIconData {
  std::vector<std::string> paths;  // SVG path strings, drawn in order
  double strokeWidth = 1.8;
};

// The SVG text of an icon: view box 0 0 24 24, no fill, a black stroke of
// `strokeWidth`, round caps and joins, one path element per string.
std::string appIconSvg(const AppIconData& data, double strokeWidth);

}  // namespace zelk
