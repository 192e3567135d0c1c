#pragma once
// The palette: 25 colour roles in a dark and a light variant. Views never pick
// raw colours; they ask for a role of the palette in force.
#include <array>
#include <cstdint>
#include <string>

namespace zelk {

// A colour as 0xAARRGGBB.
struct Color {
  uint32_t argb = 0xFF000000;

  constexpr double alpha() const { return ((argb >> 24) & 0xFF) / 255.0; }
  constexpr double red() const { return ((argb >> 16) & 0xFF) / 255.0; }
  constexpr double green() const { return ((argb >> 8) & 0xFF) / 255.0; }
  constexpr double blue() const { return (argb & 0xFF) / 255.0; }
  constexpr Color withAlpha(double a) const {
    return Color{(uint32_t(a * 255.0 + 0.5) << 24) | (argb & 0x00FFFFFF)};
  }
  constexpr bool operator==(const Color&) const = default;

  // "rgba(r,g,b,a)" for stylesheets.
  std::string css() const;
  // Channel-wise linear interpolation, t in 0..1.
  static Color lerp(Color a, Color b, double t);
};

// The 25 roles, in palette order.
enum class ColorRole {
  background,
  surface,
  surfaceMuted,
  border,
  borderStrong,
  textPrimary,
  textSecondary,
  textMuted,
  textFaint,
  accent,
  accentBright,
  accentText,
  accentSoft,
  accentSoftStrong,
  glass,
  hairline,
  success,
  danger,
  warning,
  successText,
  dangerText,
  warningText,
  successSoft,
  dangerSoft,
  scrim
};

struct AppColors {
  Color background, surface, surfaceMuted, border, borderStrong;
  Color textPrimary, textSecondary, textMuted, textFaint;
  Color accent, accentBright, accentText, accentSoft, accentSoftStrong;
  Color glass, hairline;
  Color success, danger, warning, successText, dangerText, warningText;
  Color successSoft, dangerSoft, scrim;

  static const AppColors& dark();
  static const AppColors& light();

  // The 25 roles in their fixed order.
  std::array<Color, 25> roles() const;
  static AppColors fromRoles(const std::array<Color, 25>& roles);
  Color operator[](ColorRole role) const { return roles()[size_t(role)]; }

  // Each role interpolated towards `other` at t; without another palette
  // (a foreign or missing theme extension) the palette stays as it is.
  AppColors lerp(const AppColors* other, double t) const;

  bool operator==(const AppColors&) const = default;
};

}  // namespace zelk
