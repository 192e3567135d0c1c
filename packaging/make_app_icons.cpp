// Draws the application icon from the brand mark: the white mark on an
// indigo rounded square, as a scalable SVG and as PNGs for the icon theme.
// Usage: zelk_app_icons OUTDIR NAME SIZE...
// writes OUTDIR/scalable/apps/NAME.svg and OUTDIR/{SIZE}x{SIZE}/apps/NAME.png
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/theme/brand_mark.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelk::brand;

// Icon grid of 128 units: the badge leaves the usual 4-unit margin, the mark
// fills 60 % of the badge's height, centred.
std::string iconSvg() {
  // The mark is 120 * 0.6 = 72 units high, and its width follows from the proportions of its view
  // box. Vertically it starts at (128 - 72) / 2 = 28; a square mark would start at 28 horizontally
  // too.
  const double badge = 120, inset = 4, markHeight = badge * 0.6;
  const double markWidth = markHeight * kViewWidth / kViewHeight;
  const double x = (128 - markWidth) / 2, y = (128 - markHeight) / 2;
  const std::string view = std::to_string(kViewX) + " " + std::to_string(kViewY) + " " +
                           std::to_string(kViewWidth) + " " + std::to_string(kViewHeight);
  // The nested svg element has its own view box, so the path keeps its original coordinates and is
  // scaled into the rectangle computed above. With the even-odd rule, areas enclosed twice stay
  // open and show the badge through the mark.
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" "
         "viewBox=\"0 0 128 128\">"
         "<defs><linearGradient id=\"bg\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
         "<stop offset=\"0\" stop-color=\"#6366F1\"/><stop offset=\"1\" stop-color=\"#4F46E5\"/>"
         "</linearGradient></defs>"
         "<rect x=\"" + std::to_string(inset) + "\" y=\"" + std::to_string(inset) +
         "\" width=\"" + std::to_string(badge) + "\" height=\"" + std::to_string(badge) +
         "\" rx=\"28\" fill=\"url(#bg)\"/>"
         "<svg x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
         std::to_string(markWidth) + "\" height=\"" + std::to_string(markHeight) +
         "\" viewBox=\"" + view + "\">"
         "<path fill-rule=\"evenodd\" fill=\"#ffffff\" d=\"" + kMarkPath + "\"/></svg></svg>\n";
}

// A new ARGB surface starts fully transparent, so the area outside the rounded badge stays
// transparent in the PNG.
bool renderPng(RsvgHandle* icon, int size, const fs::path& file) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  // The 128-unit drawing is scaled to fill this box. At size 48 the factor is 0.375, which turns
  // the 4-unit margin into 1.5 pixels.
  RsvgRectangle box{0, 0, double(size), double(size)};
  GError* error = nullptr;
  bool ok = rsvg_handle_render_document(icon, cr, &box, &error);
  if (!ok) {
    std::fprintf(stderr, "icons: %s\n", error->message);
    g_error_free(error);
  }
  cairo_destroy(cr);
  // A failed rendering skips the write, so no blank PNG is produced for it.
  ok = ok && cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace

// Sizes are optional: with only a folder and a name, the SVG is written and parsed but no PNG is
// made.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTDIR NAME SIZE...\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  const std::string name = argv[2];
  const std::string svg = iconSvg();
  fs::create_directories(out / "scalable/apps");
  std::ofstream(out / "scalable/apps" / (name + ".svg"), std::ios::binary) << svg;

  GError* error = nullptr;
  // Parses the string in memory, not the file just written, so the PNGs and the SVG come from the
  // same text. On a parse error the SVG file stays behind and the exit status is 1.
  RsvgHandle* icon =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (icon == nullptr) {
    std::fprintf(stderr, "icons: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  bool ok = true;
  for (int i = 3; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    const fs::path dir = out / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    fs::create_directories(dir);
    // renderPng stands first in the condition so that it runs for each size even after an earlier
    // one failed; a single failure still makes the exit status 1.
    ok = renderPng(icon, size, dir / (name + ".png")) && ok;
  }
  g_object_unref(icon);
  return ok ? 0 : 1;
}
