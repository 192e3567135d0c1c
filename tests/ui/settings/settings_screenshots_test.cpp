// test-links: zelk_ui
// Screenshots of the settings page, the routing page in both forms and the
// language sheet, dark and light, English and Russian, narrow and wide.
// Written only when ZELK_SCREENSHOT_DIR names a folder (scripts/screenshots
// sets it); otherwise the test is skipped.
#include <cairo.h>
#include <gtkmm/window.h>

#include "ui/features/settings/core_status.hpp"
#include "ui/features/settings/routing_screen.hpp"
#include "ui/features/settings/settings_screen.hpp"
#include "ui/startup.hpp"
#include "ui/theme/assets.hpp"
#include "settings_fixture.hpp"

namespace zelk::ui {
namespace {

class SettingsScreenshots : public test::SettingsUiTest {
 protected:
  // Shows `build()` in a window of its own at the size, lets it lay out,
  // optionally acts on it, and writes the window to `name`.png.
  void shoot(const std::string& name, int width, int height,
             const std::function<Gtk::Widget*()>& build,
             const std::function<void(Gtk::Widget&)>& act = {}) {
    Gtk::Window window;
    window.set_default_size(width, height);
    Gtk::Widget* page = build();
    auto* navigator = Gtk::make_managed<Navigator>(*page);
    auto* overlay = Gtk::make_managed<AppOverlayHost>(*navigator);
    window.add(*overlay);
    window.show_all();
    settle();
    if (act) {
      act(*page);
      settle();
    }
    const int w = window.get_allocated_width();
    const int h = window.get_allocated_height();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    // Xvfb sometimes has the window still settling into its size, and the
    // draw then comes out empty (pure black, which no palette background
    // is): give it real time and draw again.
    for (int attempt = 0; attempt < 20; ++attempt) {
      for (int i = 0; i < 5; ++i) {
        while (gtk_events_pending()) gtk_main_iteration_do(false);
        g_usleep(10000);
      }
      cairo_t* cr = cairo_create(surface);
      gtk_widget_draw(GTK_WIDGET(window.gobj()), cr);
      cairo_destroy(cr);
      cairo_surface_flush(surface);
      const auto* pixel = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface));
      if ((pixel[0] & 0xFFFFFF) != 0) break;
    }
    EXPECT_EQ(cairo_surface_write_to_png(surface, (_out + "/" + name + ".png").c_str()),
              CAIRO_STATUS_SUCCESS)
        << name;
    cairo_surface_destroy(surface);
  }

  std::string _out;
};

TEST_F(SettingsScreenshots, SettingsRoutingAndLanguage) {
  const char* out = g_getenv("ZELK_SCREENSHOT_DIR");
  if (out == nullptr || *out == '\0') GTEST_SKIP() << "ZELK_SCREENSHOT_DIR is not set";
  _out = out;
  registerBundledFonts(assetFile("assets/fonts"));
  placeCore();
  for (bool dark : {true, false}) {
    AppTheme::instance().setDark(dark, false);
    for (AppLanguage language : {AppLanguage::en, AppLanguage::ru}) {
      L10n::instance().setLanguage(language);
      const std::string tag =
          std::string(dark ? "dark-" : "light-") + (language == AppLanguage::en ? "en" : "ru");
      const auto settings = [this](bool account) {
        return [this, account]() -> Gtk::Widget* {
          return Gtk::make_managed<SettingsScreen>(*scope, account, stand->tools());
        };
      };
      const auto routing = [this](RoutingScreenForm form) {
        return [this, form]() -> Gtk::Widget* {
          return Gtk::make_managed<RoutingScreen>(*scope, form);
        };
      };
      shoot("settings-" + tag + "-narrow", 420, 760, settings(true));
      shoot("settings-" + tag, 1280, 900, settings(false));
      shoot("routing-page-" + tag + "-narrow", 420, 760, routing(RoutingScreenForm::page));
      shoot("routing-tab-" + tag, 1280, 900, routing(RoutingScreenForm::tab));
      shoot("language-sheet-" + tag + "-narrow", 420, 760, settings(true), [](Gtk::Widget& page) {
        static_cast<SettingsScreen&>(page).languageRow().open();
      });
      // The sidebar's note, as wide as the sidebar: lacking the permission,
      // then missing.
      const auto note = [this]() -> Gtk::Widget* {
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
        box->get_style_context()->add_class("app-background");
        box->set_border_width(16);
        box->pack_start(*Gtk::make_managed<CoreStatus>(*scope, stand->tools()), Gtk::PACK_SHRINK);
        return box;
      };
      shoot("core-status-" + tag + "-permission", 260, 160, note);
      std::filesystem::remove_all(appSupport);
      shoot("core-status-" + tag + "-missing", 260, 160, note);
      placeCore();
    }
  }
}

}  // namespace
}  // namespace zelk::ui
