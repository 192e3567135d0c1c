#include "ui/theme/icons.hpp"

#include <librsvg/rsvg.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "core/theme/brand_mark.hpp"
#include "core/theme/theme_css.hpp"
#include "ui/theme/assets.hpp"

namespace zelk::ui {
namespace {

struct IconRow {
  const char* role;
  std::vector<std::string> paths;
  double strokeWidth;
};

const std::vector<AppIconData>& iconTable() {
  static const std::vector<AppIconData> table = [] {
    const std::vector<IconRow> rows = {
#include "zelk/icon_paths.inc"
    };
    std::vector<AppIconData> out;
    for (const auto& row : rows) out.push_back(AppIconData{row.paths, row.strokeWidth});
    return out;
  }();
  return table;
}

class SvgCache {
 public:
  static SvgCache& instance() {
    static SvgCache cache;
    return cache;
  }

  RsvgHandle* icon(const AppIconData& data, double strokeWidth) {
    const auto key = std::make_pair(&data, strokeWidth);
    if (auto it = _icons.find(key); it != _icons.end()) return it->second;
    const std::string svg = appIconSvg(data, strokeWidth);
    _bytes += svg.size();
    return _icons[key] = parse(svg);
  }

  RsvgHandle* flag(const std::string& code) {
    if (auto it = _flags.find(code); it != _flags.end()) return it->second;
    std::ifstream in(assetFile("assets/flags/" + code + ".svg"), std::ios::binary);
    RsvgHandle* handle = nullptr;
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      _bytes += text.str().size();
      handle = parse(text.str());
    }
    return _flags[code] = handle;
  }

  RsvgHandle* mark() {
    if (_mark == nullptr) _mark = parse(brand::markSvg("#000000"));
    return _mark;
  }

  IconCacheStats stats() const { return {_icons.size(), _flags.size(), _bytes}; }

  ~SvgCache() {
    for (auto& [key, handle] : _icons) release(handle);
    for (auto& [code, handle] : _flags) release(handle);
    release(_mark);
  }

 private:
  static void release(RsvgHandle* handle) {
    if (handle != nullptr) g_object_unref(handle);
  }

  static RsvgHandle* parse(const std::string& svg) {
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (handle == nullptr) {
      g_warning("Cannot read an SVG drawing: %s", error->message);
      g_error_free(error);
    }
    return handle;
  }

  std::map<std::pair<const AppIconData*, double>, RsvgHandle*> _icons;
  std::map<std::string, RsvgHandle*> _flags;
  RsvgHandle* _mark = nullptr;
  size_t _bytes = 0;
};

// Renders handle into the box as a mask and fills the mask with color, so a
// black drawing takes the colour (source-in).
void paintTinted(cairo_t* cr, RsvgHandle* handle, double x, double y, double size, Color color) {
  if (handle == nullptr) return;
  cairo_save(cr);
  cairo_push_group(cr);
  RsvgRectangle box{x, y, size, size};
  rsvg_handle_render_document(handle, cr, &box, nullptr);
  cairo_pattern_t* mask = cairo_pop_group(cr);
  cairo_set_source_rgba(cr, color.red(), color.green(), color.blue(), color.alpha());
  cairo_mask(cr, mask);
  cairo_pattern_destroy(mask);
  cairo_restore(cr);
}

void addRoleClass(Gtk::Widget& widget, std::optional<ColorRole> color) {
  if (color) widget.get_style_context()->add_class(foregroundClass(*color));
}

}  // namespace

const AppIconData& appIcon(IconRole role) {
  return iconTable().at(size_t(role));
}

IconCacheStats iconCacheStats() {
  return SvgCache::instance().stats();
}

void paintIcon(cairo_t* cr, const AppIconData& data, double strokeWidth, double x, double y,
               double size, Color color) {
  paintTinted(cr, SvgCache::instance().icon(data, strokeWidth), x, y, size, color);
}

bool paintFlag(cairo_t* cr, const std::string& lowerCode, double x, double y, double size) {
  RsvgHandle* handle = SvgCache::instance().flag(lowerCode);
  if (handle == nullptr) return false;
  cairo_save(cr);
  cairo_arc(cr, x + size / 2, y + size / 2, size / 2, 0, 2 * M_PI);
  cairo_clip(cr);
  RsvgRectangle box{x, y, size, size};
  rsvg_handle_render_document(handle, cr, &box, nullptr);
  cairo_restore(cr);
  return true;
}

void paintBrandMark(cairo_t* cr, double x, double y, double size, Color color) {
  paintTinted(cr, SvgCache::instance().mark(), x, y, size, color);
}

Color foregroundOf(Gtk::Widget& widget) {
  const Gdk::RGBA rgba = widget.get_style_context()->get_color(widget.get_state_flags());
  const auto channel = [](double v) { return uint32_t(std::lround(v * 255)); };
  return Color{channel(rgba.get_alpha()) << 24 | channel(rgba.get_red()) << 16 |
               channel(rgba.get_green()) << 8 | channel(rgba.get_blue())};
}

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
  const double size = std::min(get_allocated_width(), get_allocated_height());
  paintBrandMark(cr->cobj(), (get_allocated_width() - size) / 2,
                 (get_allocated_height() - size) / 2, size, foregroundOf(*this));
  return true;
}

}  // namespace zelk::ui
