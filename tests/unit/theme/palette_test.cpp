/*
 * Checks the colour palette, the stylesheet built from it, and the bands and labels for ping
 * times. Colours are compared as alpha, red, green and blue bytes in one number, both directly and
 * after blending two palettes. The ping tests need a store and switch the language for each case,
 * so their fixture sets up the one and resets the other.
 */
#include <gtest/gtest.h>

#include "core/l10n/l10n.hpp"
#include "core/storage/kv_store.hpp"
#include "core/theme/app_colors.hpp"
#include "core/theme/ping.hpp"
#include "core/theme/theme_css.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

TEST(PaletteTest, RolesKeepTheirOrderAndValues) {
  const auto dark = AppColors::dark().roles();
  const auto light = AppColors::light().roles();
  EXPECT_EQ(dark.front(), Color{0xFF0D0D0F});
  EXPECT_EQ(dark.back(), Color{0x99000000});
  // A role's enum value is its index in roles(), so reordering one without the other would mix up
  // colours.
  EXPECT_EQ(light[size_t(ColorRole::hairline)], Color{0x0D000000});
  EXPECT_EQ(light[size_t(ColorRole::glass)], Color{0xB3FFFFFF});
  EXPECT_EQ(AppColors::dark()[ColorRole::accentText], Color{0xFF818CF8});
  EXPECT_EQ(AppColors::fromRoles(light), AppColors::light());
}

TEST(PaletteTest, LerpBlendsEveryRoleAndIgnoresAForeignExtension) {
  const auto& dark = AppColors::dark();
  const auto& light = AppColors::light();
  EXPECT_EQ(dark.lerp(&light, 0), dark);
  EXPECT_EQ(dark.lerp(&light, 1), light);
  // Without a palette to blend towards, the receiver comes back unchanged even at 0.5.
  EXPECT_EQ(dark.lerp(nullptr, 0.5), dark);
  const AppColors half = dark.lerp(&light, 0.5);
  // background #0D0D0F -> #F9FAFB; scrim alpha 0x99 -> 0x66.
  EXPECT_EQ(half.background, Color{0xFF838485});
  EXPECT_EQ(half.scrim, Color{0x80000000});
}

TEST(PaletteTest, StylesheetSpellsEveryRoleAndTheTypeScale) {
  const std::string css = themeCss(AppColors::light());
  EXPECT_NE(css.find(".fg-text-muted { color: rgba(113,113,122,1); }"), std::string::npos);
  // Alpha is written as a fraction with up to four decimals: 20/255 gives 0.0784, and an opaque
  // colour just 1.
  EXPECT_NE(css.find(".bg-accent-soft { background-color: rgba(79,70,229,0.0784); }"),
            std::string::npos);
  EXPECT_NE(css.find(".t-display { font-family: Space Grotesk, Inter; font-size: 30px; "
                     "font-weight: 700; letter-spacing: -0.3px; }"),
            std::string::npos);
  EXPECT_NE(css.find(".t-num { font-feature-settings: \"tnum\"; }"), std::string::npos);
  // Each capital in the role's name starts a new dashed word.
  EXPECT_EQ(foregroundClass(ColorRole::accentSoftStrong), "fg-accent-soft-strong");
}

struct PingTest : ::testing::Test {
  test::TempDir dir;
  void SetUp() override { KvStore::setInstance(KvStore::open(dir.file("zelk_store.json"), {})); }
  void TearDown() override {
    L10n::instance().setLanguage(AppLanguage::system);
    KvStore::setInstance(nullptr);
  }
};

TEST_F(PingTest, BandsAndLabelsInBothLanguages) {
  struct Case {
    int ms;
    PingTone tone;
    const char* en;
    const char* ru;
  };
  // Both limits belong to the slower band: 150 is already medium and 400 already bad. Zero is a
  // real, good result, while negative values mean no response.
  const Case cases[] = {
      {-1, PingTone::bad, "no response", "нет ответа"},
      {-2, PingTone::bad, "no response", "нет ответа"},
      {0, PingTone::good, "0 ms", "0 мс"},
      {149, PingTone::good, "149 ms", "149 мс"},
      {150, PingTone::medium, "150 ms", "150 мс"},
      {399, PingTone::medium, "399 ms", "399 мс"},
      {400, PingTone::bad, "400 ms", "400 мс"},
  };
  for (const auto& c : cases) {
    // Adds the ping value to any failure, since the checks in the loop look alike.
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(pingToneFor(c.ms), c.tone);
    L10n::instance().setLanguage(AppLanguage::en);
    EXPECT_EQ(pingLabelFor(c.ms), c.en);
    L10n::instance().setLanguage(AppLanguage::ru);
    EXPECT_EQ(pingLabelFor(c.ms), c.ru);
  }
}

}  // namespace
}  // namespace zelk
