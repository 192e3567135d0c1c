/*
 * Wraps an icon's path strings in a complete black-stroked SVG document, in order and unescaped;
 * the width comes from the argument, not from data.strokeWidth.
 */
#include "core/theme/icon_svg.hpp"

#include <fmt/format.h>

namespace zelk {

std::string appIconSvg(const AppIconData& data, double strokeWidth) {
  std::string svg = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
      "stroke=\"#000000\" stroke-width=\"{}\" stroke-linecap=\"round\" "
      "stroke-linejoin=\"round\">",
      strokeWidth);
  for (const auto& path : data.paths) svg += fmt::format("<path d=\"{}\"/>", path);
  return svg + "</svg>";
}

}  // namespace zelk
