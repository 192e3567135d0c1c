#pragma once
// The theme in force: the palette (dark or light), the stylesheet generated
// from it on the default screen, and the following of the desktop's
// light/dark preference. Light: GTK-free header, cheap to include.
#include <memory>
#include <optional>
#include <string>

#include "core/async/change_notifier.hpp"
#include "core/theme/app_colors.hpp"

namespace zelk::ui {

class AppTheme {
 public:
  static AppTheme& instance();

  static const AppColors& zelkDark() { return AppColors::dark(); }
  static const AppColors& zelkLight() { return AppColors::light(); }

  // The palette in force; while switching, a blend of the two. Until a theme
  // is installed this is the dark palette.
  const AppColors& colors() const { return _colors; }
  bool isDark() const { return _dark; }
  bool installed() const;

  // Puts the stylesheet on the default screen. With followSystem the theme
  // asks the desktop portal's "org.freedesktop.appearance color-scheme" (and
  // listens for changes), else GTK's own dark preference.
  void install(bool followSystem = true);
  // Switches the palette, blending over 200 ms when animations are on.
  void setDark(bool dark, bool animate = true);

  // Notified on every palette change (each step of a blend included).
  ChangeNotifier& changes() { return _changes; }

  // The stylesheet currently loaded.
  const std::string& css() const { return _css; }

  // Tests: back to the dark palette, nothing followed; the stylesheet stays.
  void resetForTests();

  ~AppTheme();

 private:
  AppTheme();
  struct Impl;
  void apply(const AppColors& colors);
  void onSystemPreference(std::optional<bool> dark);

  AppColors _colors = AppColors::dark();
  bool _dark = true;
  std::string _css;
  ChangeNotifier _changes;
  std::unique_ptr<Impl> _impl;
};

// The palette in force (shorthand for screens and components).
inline const AppColors& colors() {
  return AppTheme::instance().colors();
}

}  // namespace zelk::ui
