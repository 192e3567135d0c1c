#pragma once
// The type scale and the fixed measures shared by the components.
namespace zelk {

struct TextStyle {
  const char* family;  // font list, first choice first
  double size;         // logical pixels
  int weight;          // 400 regular, 500 medium, 600 semibold, 700 bold
  double letterSpacing = 0;
  double lineHeight = 0;  // 0 = the font's own
  bool tabular = false;   // tabular figures ("tnum")

  TextStyle withWeight(int w) const {
    TextStyle s = *this;
    s.weight = w;
    return s;
  }
  bool operator==(const TextStyle&) const = default;
};

namespace AppText {

inline constexpr const char* kInter = "Inter";
inline constexpr const char* kDisplayFamily = "Space Grotesk, Inter";
inline constexpr const char* kMono = "JetBrains Mono";

inline constexpr TextStyle display{kDisplayFamily, 30, 700, -0.3, 1.2};
inline constexpr TextStyle title{kDisplayFamily, 24, 600, -0.24, 1.25};
inline constexpr TextStyle headline{kDisplayFamily, 22, 600, -0.22, 1.25};
inline constexpr TextStyle brand{kDisplayFamily, 19, 600, -0.19, 1.25};
inline constexpr TextStyle bodyLarge{kInter, 16, 400};
inline constexpr TextStyle body{kInter, 15, 400};
inline constexpr TextStyle bodySmall{kInter, 14, 400, 0, 1.4};
inline constexpr TextStyle caption{kInter, 13, 400};
inline constexpr TextStyle label{kInter, 11, 600, 0.11};

// The same style with tabular figures, for numbers that change while shown.
constexpr TextStyle num(TextStyle style) {
  style.tabular = true;
  return style;
}

}  // namespace AppText

// Measures used by more than one component.
namespace AppMetrics {
inline constexpr int kPageMargin = 20;
inline constexpr int kRowHeight = 56;
inline constexpr int kRowHeightWithSubtitle = 64;
inline constexpr int kListRadius = 24;
inline constexpr int kCardRadius = 20;
inline constexpr int kSheetRadius = 32;
inline constexpr int kButtonMd = 44;
inline constexpr int kButtonLg = 52;
inline constexpr int kSnackBarMs = 4000;
inline constexpr int kThemeTransitionMs = 200;
}  // namespace AppMetrics

}  // namespace zelk
