/*
 * Holds the two built-in palettes and the colour arithmetic for blending and stylesheet output.
 * Blending a palette flattens it with roles(), interpolates each entry and rebuilds it with
 * fromRoles(), so both must follow one order.
 */
#include "core/theme/app_colors.hpp"

#include <fmt/format.h>

#include <cmath>

namespace zelk {

// Alpha is written as a fraction with three significant digits: 0x296366F1 becomes
// rgba(99,102,241,0.161), from 41 / 255.
std::string Color::css() const {
  const auto channel = [this](int shift) { return (argb >> shift) & 0xFF; };
  return fmt::format("rgba({},{},{},{:.3g})", channel(16), channel(8), channel(0), alpha());
}

Color Color::lerp(Color a, Color b, double t) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double from = (a.argb >> shift) & 0xFF;
    const double to = (b.argb >> shift) & 0xFF;
    // Alpha is blended like the other channels, without premultiplying. Halfway from 0x0D to 0xF9
    // is 13 + 236 * 0.5 = 131.
    const auto value = static_cast<uint32_t>(std::lround(from + (to - from) * t));
    // The cap keeps a channel above 255 from spilling into the bits of the next one.
    out |= (value > 255 ? 255u : value) << shift;
  }
  return Color{out};
}

const AppColors& AppColors::dark() {
  // Values are matched to members by position, in declaration order; inserting a role means
  // inserting a value at the same place here and in light(). The first byte is alpha, so the
  // closing scrim is black at 0x99 / 255 = 60%.
  static const AppColors palette{
      {0xFF0D0D0F}, {0xFF1A1A1C}, {0xFF27272A}, {0xFF2D2D30}, {0xFF3F3F46},
      {0xFFFAFAFA}, {0xFFD4D4D8}, {0xFFA1A1AA}, {0xFF71717A}, {0xFF4F46E5},
      {0xFF6366F1}, {0xFF818CF8}, {0x296366F1}, {0x426366F1}, {0xB318181B},
      {0x1AFFFFFF}, {0xFF22C55E}, {0xFFEF4444}, {0xFFF97316}, {0xFF4ADE80},
      {0xFFF87171}, {0xFFFB923C}, {0x2422C55E}, {0x29EF4444}, {0x99000000}};
  return palette;
}

const AppColors& AppColors::light() {
  static const AppColors palette{
      {0xFFF9FAFB}, {0xFFFFFFFF}, {0xFFF4F4F5}, {0xFFE5E7EB}, {0xFFD4D4D8},
      {0xFF18181B}, {0xFF3F3F46}, {0xFF71717A}, {0xFFA1A1AA}, {0xFF4F46E5},
      {0xFF6366F1}, {0xFF4F46E5}, {0x144F46E5}, {0x244F46E5}, {0xB3FFFFFF},
      {0x0D000000}, {0xFF22C55E}, {0xFFEF4444}, {0xFFF97316}, {0xFF15803D},
      {0xFFB91C1C}, {0xFFC2410C}, {0x2422C55E}, {0x1AEF4444}, {0x66000000}};
  return palette;
}

// operator[] indexes this array with a ColorRole, so the order must equal that of the enum as well
// as the members.
std::array<Color, 25> AppColors::roles() const {
  return {background,   surface,       surfaceMuted, border,           borderStrong,
          textPrimary,  textSecondary, textMuted,    textFaint,        accent,
          accentBright, accentText,    accentSoft,   accentSoftStrong, glass,
          hairline,     success,       danger,       warning,          successText,
          dangerText,   warningText,   successSoft,  dangerSoft,       scrim};
}

AppColors AppColors::fromRoles(const std::array<Color, 25>& r) {
  return AppColors{r[0],  r[1],  r[2],  r[3],  r[4],  r[5],  r[6],  r[7],  r[8],
                   r[9],  r[10], r[11], r[12], r[13], r[14], r[15], r[16], r[17],
                   r[18], r[19], r[20], r[21], r[22], r[23], r[24]};
}

AppColors AppColors::lerp(const AppColors* other, double t) const {
  // With no target there is nothing to blend towards, so t is ignored.
  if (other == nullptr) return *this;
  auto from = roles();
  const auto to = other->roles();
  for (size_t i = 0; i < from.size(); ++i) from[i] = Color::lerp(from[i], to[i], t);
  return fromRoles(from);
}

}  // namespace zelk
