/*
 * Paints icons, round country flags and the brand mark with Cairo, and offers the icons and the
 * mark as widgets. The paint functions get their drawings from one shared DrawingCache, which
 * parses path data or loads and scales a picture on first use and then keeps it. The widgets work
 * out position and size, read their colour from the style context at each draw and pass both to
 * the paint functions.
 */
#include "ui/theme/icons.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "core/theme/brand_mark.hpp"
#include "core/theme/svg_path.hpp"
#include "core/theme/theme_css.hpp"
#include "ui/theme/assets.hpp"

namespace zelk::ui {
namespace {

constexpr double kIconGrid = 24;  // the icons' view box is 24 x 24

struct IconRow {
  const char* role;
  std::vector<std::string> paths;
  double strokeWidth;
};

const std::vector<AppIconData>& iconTable() {
  static const std::vector<AppIconData> table = [] {
    // Rows are matched to IconRole by position, so the order of the included list must follow the
    // enum. The finished table is never changed, which keeps the addresses of its entries fixed
    // for the cache.
    const std::vector<IconRow> rows = {
#include "zelk/icon_paths.inc"
    };
    std::vector<AppIconData> out;
    for (const auto& row : rows) out.push_back(AppIconData{row.paths, row.strokeWidth});
    return out;
  }();
  return table;
}

// Parsed drawings, kept for the life of the process: icons per icon (the
// stroke width is applied when drawing), flags per country code and per size
// in device pixels (a list redraws the same few sizes often, and scaling the
// picture down well costs far more than painting it 1:1).
class DrawingCache {
 public:
  static DrawingCache& instance() {
    static DrawingCache cache;
    return cache;
  }

  const std::vector<PathStep>& icon(const AppIconData& data) {
    // The key is the address, not the content: data changed in place, or other data put at the
    // same address, would still get the old drawing. Map entries do not move, so the returned
    // reference survives later additions.
    if (auto it = _icons.find(&data); it != _icons.end()) return it->second;
    std::vector<PathStep> steps;
    for (const auto& path : data.paths) {
      auto parsed = parseSvgPath(path);
      if (!parsed.complete) g_warning("An icon's path data has an error: %s", path.c_str());
      steps.insert(steps.end(), parsed.steps.begin(), parsed.steps.end());
    }
    _bytes += steps.size() * sizeof(PathStep);
    return _icons[&data] = std::move(steps);
  }

  // The flag scaled to `pixels` square; null when there is no such flag.
  cairo_surface_t* flag(const std::string& code, int pixels) {
    const auto key = std::make_pair(code, pixels);
    if (auto it = _scaled.find(key); it != _scaled.end()) return it->second;
    cairo_surface_t* source = picture(code);
    cairo_surface_t* image = nullptr;
    if (source != nullptr) {
      image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
      cairo_t* cr = cairo_create(image);
      const double scale = double(pixels) / cairo_image_surface_get_width(source);
      cairo_scale(cr, scale, scale);
      cairo_set_source_surface(cr, source, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
      cairo_paint(cr);
      cairo_destroy(cr);
      _bytes += held(image);
    }
    return _scaled[key] = image;
  }

  const std::vector<PathStep>& mark() {
    if (_mark.empty()) _mark = parseSvgPath(brand::kMarkPath).steps;
    return _mark;
  }

  // The byte count covers icon steps, flag pictures and their scaled copies, but not the brand
  // mark. The second figure counts the codes looked up, those without a picture included.
  IconCacheStats stats() const { return {_icons.size(), _pictures.size(), _bytes}; }

  ~DrawingCache() {
    for (auto& [code, image] : _pictures) release(image);
    for (auto& [key, image] : _scaled) release(image);
  }

 private:
  static void release(cairo_surface_t* image) {
    if (image != nullptr) cairo_surface_destroy(image);
  }
  // Stride times height: a 32-pixel square at 4 bytes a pixel takes 128 x 32 = 4096 bytes.
  static size_t held(cairo_surface_t* image) {
    return size_t(cairo_image_surface_get_stride(image)) *
           size_t(cairo_image_surface_get_height(image));
  }

  // The flag's picture as built (square), null when there is none.
  cairo_surface_t* picture(const std::string& code) {
    if (auto it = _pictures.find(code); it != _pictures.end()) return it->second;
    cairo_surface_t* image = nullptr;
    // The code becomes part of a file name, so one with anything but small letters gives null
    // without touching the disk.
    if (code.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos) {
      image = cairo_image_surface_create_from_png(assetFile("assets/flags/" + code + ".png").c_str());
      // Cairo reports a missing or broken file through the status of a surface that is not null
      // and still has to be destroyed.
      if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        image = nullptr;
      } else {
        _bytes += held(image);
      }
    }
    // Stored even when null, so a missing file is tried once. A root set later through
    // setAssetRoot() does not affect codes already looked up.
    return _pictures[code] = image;
  }

  std::map<const AppIconData*, std::vector<PathStep>> _icons;
  std::map<std::string, cairo_surface_t*> _pictures;
  std::map<std::pair<std::string, int>, cairo_surface_t*> _scaled;
  std::vector<PathStep> _mark;
  size_t _bytes = 0;
};

void tracePath(cairo_t* cr, const std::vector<PathStep>& steps) {
  // This also discards the caller's current path, which cairo_save() does not keep.
  cairo_new_path(cr);
  for (const auto& step : steps) {
    const auto& p = step.points;
    switch (step.kind) {
      case PathStep::Kind::move: cairo_move_to(cr, p[0].x, p[0].y); break;
      case PathStep::Kind::line: cairo_line_to(cr, p[0].x, p[0].y); break;
      case PathStep::Kind::curve:
        cairo_curve_to(cr, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
        break;
      case PathStep::Kind::close: cairo_close_path(cr); break;
    }
  }
}

void setColor(cairo_t* cr, Color color) {
  cairo_set_source_rgba(cr, color.red(), color.green(), color.blue(), color.alpha());
}

void addRoleClass(Gtk::Widget& widget, std::optional<ColorRole> color) {
  if (color) widget.get_style_context()->add_class(foregroundClass(*color));
}

}  // namespace

const AppIconData& appIcon(IconRole role) {
  return iconTable().at(size_t(role));
}

IconCacheStats iconCacheStats() {
  return DrawingCache::instance().stats();
}

void paintIcon(cairo_t* cr, const AppIconData& data, double strokeWidth, double x, double y,
               double size, Color color) {
  const auto& steps = DrawingCache::instance().icon(data);
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, size / kIconGrid, size / kIconGrid);
  tracePath(cr, steps);
  // Set under the scale, so the width is in grid units: 1.5 on an icon of size 16 comes out as 1.5
  // x 16 / 24 = 1.
  cairo_set_line_width(cr, strokeWidth);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  setColor(cr, color);
  cairo_stroke(cr);
  cairo_restore(cr);
}

bool paintFlag(cairo_t* cr, const std::string& lowerCode, double x, double y, double size) {
  // Measures the size after the context's transform, rotation included: 20 under a scale of 2
  // gives 40 pixels. The picture is later drawn at 20 / 40, which cancels that scale and paints it
  // 1:1. The lower bound of 1 keeps a tiny size from asking for an empty image.
  double dx = size, dy = 0;
  cairo_user_to_device_distance(cr, &dx, &dy);
  const int pixels = std::max(1, int(std::lround(std::hypot(dx, dy))));
  cairo_surface_t* image = DrawingCache::instance().flag(lowerCode, pixels);
  // Nothing has been painted yet, so the caller can draw something else in its place.
  if (image == nullptr) return false;
  cairo_save(cr);
  cairo_arc(cr, x + size / 2, y + size / 2, size / 2, 0, 2 * M_PI);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, size / pixels, size / pixels);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return true;
}

void paintBrandMark(cairo_t* cr, double x, double y, double size, Color color) {
  // The view box fitted into the square and centred (as "xMidYMid meet").
  const double scale = size / std::max(brand::kViewWidth, brand::kViewHeight);
  cairo_save(cr);
  // A view box twice as wide as high fills the width and leaves a quarter of the size free above
  // and below.
  cairo_translate(cr, x + (size - brand::kViewWidth * scale) / 2,
                  y + (size - brand::kViewHeight * scale) / 2);
  cairo_scale(cr, scale, scale);
  cairo_translate(cr, -brand::kViewX, -brand::kViewY);
  tracePath(cr, DrawingCache::instance().mark());
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  setColor(cr, color);
  cairo_fill(cr);
  cairo_restore(cr);
}

Color foregroundOf(Gtk::Widget& widget) {
  const Gdk::RGBA rgba = widget.get_style_context()->get_color(widget.get_state_flags());
  const auto channel = [](double v) { return uint32_t(std::lround(v * 255)); };
  // Packed with alpha in the top byte, then red, green and blue: opaque with red 1, green 0.5 and
  // blue 0 gives 0xFFFF8000.
  return Color{channel(rgba.get_alpha()) << 24 | channel(rgba.get_red()) << 16 |
               channel(rgba.get_green()) << 8 | channel(rgba.get_blue())};
}

// Only the address of data is kept, so it must stay valid until the widget goes or setIcon()
// replaces it. Without a label the icon is marked redundant, so assistive tools can pass over it.
AppIcon::AppIcon(const AppIconData& data, int size, std::optional<ColorRole> color,
                 std::optional<double> strokeWidth, const std::string& semanticLabel)
    : _data(&data), _size(size), _strokeWidth(strokeWidth) {
  set_size_request(size, size);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  get_style_context()->add_class("app-icon");
  addRoleClass(*this, color);
  auto accessible = get_accessible();
  if (!semanticLabel.empty()) {
    accessible->set_role(Atk::ROLE_IMAGE);
    accessible->set_name(semanticLabel);
  } else {
    accessible->set_role(Atk::ROLE_REDUNDANT_OBJECT);
  }
}

void AppIcon::setIcon(const AppIconData& data) {
  _data = &data;
  queue_draw();
}

bool AppIcon::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Centred at its own size when the allocation is larger: 24 in a width of 40 starts at 8.
  const double x = (get_allocated_width() - _size) / 2.0;
  const double y = (get_allocated_height() - _size) / 2.0;
  paintIcon(cr->cobj(), *_data, strokeWidth(), x, y, _size, foregroundOf(*this));
  return true;
}

RaziVizu::RaziVizu(int size, std::optional<ColorRole> color) {
  set_size_request(size, size);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  addRoleClass(*this, color);
  get_accessible()->set_role(Atk::ROLE_REDUNDANT_OBJECT);
}

bool RaziVizu::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Unlike AppIcon, the mark grows with its allocation, up to the largest square that fits.
  const double size = std::min(get_allocated_width(), get_allocated_height());
  paintBrandMark(cr->cobj(), (get_allocated_width() - size) / 2,
                 (get_allocated_height() - size) / 2, size, foregroundOf(*this));
  return true;
}

}  // namespace zelk::ui
