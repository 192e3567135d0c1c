// Draws the flag pictures from their SVG sources, so the application shows
// flags without an SVG library of its own.
// Usage: zelk_flag_images SIZE OUTDIR SOURCE.svg...  (writes OUTDIR/NAME.png)
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

bool draw(const std::filesystem::path& source, const std::filesystem::path& target, int size) {
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_file(source.c_str(), &error);
  if (handle == nullptr) {
    std::fprintf(stderr, "flags: %s: %s\n", source.c_str(), error->message);
    g_error_free(error);
    return false;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle box{0, 0, double(size), double(size)};
  bool done = rsvg_handle_render_document(handle, cr, &box, &error);
  if (!done) {
    std::fprintf(stderr, "flags: %s: %s\n", source.c_str(), error->message);
    g_error_free(error);
  }
  cairo_destroy(cr);
  // Written beside and renamed, so a broken build never leaves half a file.
  const std::filesystem::path partial = target.string() + ".part";
  done = done && cairo_surface_write_to_png(surface, partial.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  if (done) std::filesystem::rename(partial, target);
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SIZE OUTDIR SOURCE.svg...\n", argv[0]);
    return 2;
  }
  const int size = std::atoi(argv[1]);
  const std::filesystem::path out = argv[2];
  std::filesystem::create_directories(out);
  for (int i = 3; i < argc; ++i) {
    const std::filesystem::path source = argv[i];
    if (!draw(source, out / source.stem().concat(".png"), size)) return 1;
  }
  return 0;
}
