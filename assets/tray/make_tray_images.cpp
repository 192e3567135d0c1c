// Draws the three tray images from the brand mark: the white mark on a round
// badge whose colour tells the state (grey off, indigo busy, green on).
// Usage: zelk_tray_images OUTDIR
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/theme/brand_mark.hpp"

namespace {

// Width and height of each image in pixels; the badge radius and the mark's box in draw() both
// follow from it.
constexpr int kSize = 64;

// One output image. The channels are fractions from 0 to 1, as cairo takes them, and the file name
// is joined to the output directory.
struct Badge {
  const char* file;
  double r, g, b;
};

// Borrows the mark, which main() renders once per badge and releases at the end. True only when
// the mark was rendered and the PNG written.
bool draw(const std::filesystem::path& out, const Badge& badge, RsvgHandle* mark) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  cairo_arc(cr, kSize / 2.0, kSize / 2.0, kSize / 2.0 - 1, 0, 2 * 3.14159265358979);
  cairo_set_source_rgb(cr, badge.r, badge.g, badge.b);
  cairo_fill(cr);
  // The inset is 12.8, so the mark gets a 38.4 square. Its corners lie about 27.2 from the centre,
  // inside the badge's radius of 31.
  const double inset = kSize * 0.2;
  RsvgRectangle box{inset, inset, kSize - 2 * inset, kSize - 2 * inset};
  GError* error = nullptr;
  const bool drawn = rsvg_handle_render_document(mark, cr, &box, &error);
  if (!drawn) {
    std::fprintf(stderr, "tray: %s\n", error->message);
    g_error_free(error);
  }
  cairo_destroy(cr);
  // The && skips the write when rendering failed, so no badge without its mark is saved.
  const bool written = drawn && cairo_surface_write_to_png(surface, (out / badge.file).c_str()) ==
                                    CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  const std::string svg = zelk::brand::markSvg("#ffffff");
  GError* error = nullptr;
  RsvgHandle* mark =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (mark == nullptr) {
    std::fprintf(stderr, "tray: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  const Badge badges[] = {{"tray.png", 0x71 / 255.0, 0x71 / 255.0, 0x7A / 255.0},
                          {"tray_busy.png", 0x63 / 255.0, 0x66 / 255.0, 0xF1 / 255.0},
                          {"tray_on.png", 0x22 / 255.0, 0xC5 / 255.0, 0x5E / 255.0}};
  bool ok = true;
  // draw() stands left of the && so that a failed badge doesn't keep the later ones from being
  // drawn.
  for (const auto& badge : badges) ok = draw(out, badge, mark) && ok;
  g_object_unref(mark);
  return ok ? 0 : 1;
}
