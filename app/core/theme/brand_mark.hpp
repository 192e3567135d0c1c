#pragma once
// The brand mark: a dome-topped figure with a scalloped lower edge and two
// tall oval eye openings, as one filled path (the eyes are cut out by the
// even-odd rule) in a view box of origin (360, 285) and size 825 x 965.
#include <string>

namespace zelk::brand {

inline constexpr double kViewX = 360, kViewY = 285, kViewWidth = 825, kViewHeight = 965;

inline constexpr const char* kMarkPath =
    "M372 697.5L372 1130"
    "C372 1250 572.25 1250 572.25 1130C572.25 1250 772.5 1250 772.5 1130"
    "C772.5 1250 972.75 1250 972.75 1130C972.75 1250 1173 1250 1173 1130"
    "L1173 697.5A400.5 400.5 0 0 0 372 697.5Z"
    "M576 690A64 108 0 1 0 704 690A64 108 0 1 0 576 690Z"
    "M841 690A64 108 0 1 0 969 690A64 108 0 1 0 841 690Z";

// A complete SVG document of the mark filled with `fill` ("#000000").
inline std::string markSvg(const std::string& fill) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"360 285 825 965\">"
         "<path fill-rule=\"evenodd\" fill=\"" +
         fill + "\" d=\"" + kMarkPath + "\"/></svg>";
}

}  // namespace zelk::brand
