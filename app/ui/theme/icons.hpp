#pragma once
// Icons, flags and the brand mark as widgets, and the painters that custom-
// drawn components share. Icons and the mark are path data drawn with cairo;
// flags are pictures drawn at build time. Each is read on first use and kept
// for the life of the process.
#include <gtkmm/drawingarea.h>

#include <cstddef>
#include <optional>
#include <string>

#include "core/theme/app_colors.hpp"
#include "core/theme/icon_svg.hpp"

typedef struct _cairo cairo_t;

namespace zelk::ui {

// The roles of the outline icon set.
enum class IconRole {
  power,
  globe,
  gear,
  person,
  arrowsLeftRight,
  lightning,
  plus,
  refresh,
  trash,
  chevronRight,
  chevronLeft,
  check,
  clock,
  externalLink,
  clipboard,
  copy,
  signal,
  dots,
  shoppingBag,
  shieldCheck,
  terminal,
  arrowDown,
  arrowUp,
  close
};
inline constexpr int kIconRoleCount = 24;

const AppIconData& appIcon(IconRole role);

// What the caches hold, for the start-up report.
struct IconCacheStats {
  size_t icons = 0;  // icons whose path data was parsed
  size_t flags = 0;  // flag pictures looked up
  size_t bytes = 0;  // what the parsed paths and pictures hold
};
IconCacheStats iconCacheStats();

// Paint helpers for custom-drawn widgets: each draws into the box (x, y,
// size, size) of cr, tinted with color. False when the drawing is missing.
void paintIcon(cairo_t* cr, const AppIconData& data, double strokeWidth, double x, double y,
               double size, Color color);
bool paintFlag(cairo_t* cr, const std::string& lowerCode, double x, double y, double size);
void paintBrandMark(cairo_t* cr, double x, double y, double size, Color color);

// An outline icon of `size` x `size`, tinted with `color`, else with the
// ambient foreground colour of its style (what the surrounding text uses).
// With a semantic label it is announced by it; otherwise it is silent.
class AppIcon : public Gtk::DrawingArea {
 public:
  AppIcon(const AppIconData& data, int size, std::optional<ColorRole> color = {},
          std::optional<double> strokeWidth = {}, const std::string& semanticLabel = {});
  AppIcon(IconRole role, int size, std::optional<ColorRole> color = {})
      : AppIcon(appIcon(role), size, color) {}

  void setIcon(const AppIconData& data);
  const AppIconData& data() const { return *_data; }
  double strokeWidth() const { return _strokeWidth.value_or(_data->strokeWidth); }
  int size() const { return _size; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  const AppIconData* _data;
  int _size;
  std::optional<double> _strokeWidth;
};

// The brand mark, `size` x `size`, tinted with color (or the ambient colour).
class RaziVizu : public Gtk::DrawingArea {
 public:
  explicit RaziVizu(int size, std::optional<ColorRole> color = {});

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

// The style's foreground colour of a widget as a palette colour.
Color foregroundOf(Gtk::Widget& widget);

}  // namespace zelk::ui
