#pragma once
// SVG path data ("M5 5l4 4a2 2 0 0 1 2 2Z") as a list of absolute drawing
// steps a 2D canvas takes directly: move, line, cubic curve, close. Icons and
// the brand mark are drawn from these, so drawing them needs no SVG library.
#include <array>
#include <string_view>
#include <vector>

namespace zelk {

struct PathPoint {
  double x = 0, y = 0;
  bool operator==(const PathPoint&) const = default;
};

struct PathStep {
  enum class Kind { move, line, curve, close };
  Kind kind;
  // move and line: points[0]; curve: two control points and the end point.
  std::array<PathPoint, 3> points{};
  bool operator==(const PathStep&) const = default;
};

struct SvgPath {
  std::vector<PathStep> steps;
  // False when the data had an error; steps then hold what came before it
  // (an SVG renderer draws a path up to its first error).
  bool complete = true;
};

// Every command of path data (M L H V C S Q T A Z, absolute and relative);
// quadratic curves and elliptical arcs become cubic curves.
SvgPath parseSvgPath(std::string_view data);

}  // namespace zelk
