// test-links: zelk_ui
// Start-up pieces of the module: the font licences, the bundled fonts and the
// last-resort error hooks.
#include "ui/startup.hpp"

#include <fontconfig/fontconfig.h>
#include <glibmm/exceptionhandler.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <stdexcept>

#include "core/async/task_scope.hpp"
#include "core/utils/errors.hpp"
#include "support/temp_dir.hpp"
#include "ui/license_registry.hpp"

namespace {

// Tests three start-up steps against the real libraries: licences registered through a loader
// callback, bundled fonts as Pango resolves them, and error hooks judged by what they print to
// stderr. The packaged files are read from below this folder. Registry and hooks are global to the
// process, so tests reset what they change.
const std::string kAssets = std::string(ZELK_BIN_DIR);

TEST(StartupTest, FontLicencesLoadTheThreePackagedTextsOnlyWhenAsked) {
  zelk::ui::LicenseRegistry::resetForTests();
  std::vector<std::string> loaded;
  // Records each key before reading the file, so the list shows both when the loader ran and in
  // which order.
  zelk::ui::registerFontLicenses([&](std::string_view key) {
    loaded.emplace_back(key);
    return zelk::test::readFile(kAssets + "/" + std::string(key));
  });
  EXPECT_TRUE(loaded.empty());

  const auto entries = zelk::ui::LicenseRegistry::licenses();
  EXPECT_EQ(loaded, (std::vector<std::string>{"assets/fonts/Inter-OFL.txt",
                                              "assets/fonts/SpaceGrotesk-OFL.txt",
                                              "assets/fonts/JetBrainsMono-OFL.txt"}));
  ASSERT_EQ(entries.size(), 3u);
  const char* families[] = {"Inter", "Space Grotesk", "JetBrains Mono"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].packages, std::vector<std::string>{families[i]});
    EXPECT_NE(entries[i].text.find("SIL OPEN FONT LICENSE Version 1.1"), std::string::npos);
    // Each text has to name its own family, which catches two licences being swapped.
    EXPECT_NE(entries[i].text.find(std::string("The ") + families[i]), std::string::npos);
  }
  // The registered loader refers to the local list above, so it must not stay in the registry
  // after this test.
  zelk::ui::LicenseRegistry::resetForTests();
}

// Space Grotesk is installed nowhere on the system: only the bundled file
// can make Pango pick it.
TEST(StartupTest, BundledFontsReachPango) {
  zelk::test::TempDataHome home;  // fontconfig caches go below $HOME
  ASSERT_TRUE(zelk::ui::registerBundledFonts(kAssets + "/assets/fonts"));
  PangoFontDescription* wanted = pango_font_description_from_string("Space Grotesk 12");
  // The context is owned here and released below; the default font map is only borrowed.
  PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  PangoFont* font = pango_context_load_font(context, wanted);
  ASSERT_NE(font, nullptr);
  // Pango substitutes another font when a family is missing, so a non-null result proves nothing.
  // Only the description of the loaded font tells which family was picked.
  PangoFontDescription* got = pango_font_describe(font);
  EXPECT_STREQ(pango_font_description_get_family(got), "Space Grotesk");
  pango_font_description_free(got);
  g_object_unref(font);
  g_object_unref(context);
  pango_font_description_free(wanted);
}

TEST(StartupTest, ErrorHooksReportAndTheProcessGoesOn) {
  zelk::ui::installFrameworkErrorHook();
  zelk::ui::installUncaughtErrorHook();

  testing::internal::CaptureStderr();
  zelk::reportUncaughtError(std::make_exception_ptr(zelk::AppError("нет сети")));
  const std::string uncaught = testing::internal::GetCapturedStderr();
  // rfind() with position 0 tests for a prefix: the message has to come first and the stack trace
  // right after it.
  EXPECT_EQ(uncaught.rfind("Uncaught error: Exception: нет сети\n#0 ", 0), 0u) << uncaught;

  testing::internal::CaptureStderr();
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    // Has to be called inside the catch block, because the handlers rethrow the current exception
    // to learn what it is.
    Glib::exception_handlers_invoke();  // what gtkmm does when a handler throws
  }
  const std::string framework = testing::internal::GetCapturedStderr();
  EXPECT_NE(framework.find("UI error: boom\n"), std::string::npos) << framework;
  // An empty hook removes the one installed above, so later tests do not report through it.
  zelk::setUncaughtErrorHook({});
}

}  // namespace
