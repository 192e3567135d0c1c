#include "ui/app.hpp"

#include <glibmm/main.h>
#include <gtkmm/box.h>

#include <memory>

#include "platform/module_host.hpp"
#include "platform/window_manager.hpp"
#include "ui/components/cards.hpp"
#include "ui/theme/app_theme.hpp"

namespace zelk::ui {
namespace {

constexpr const char* kProductName = "Dovo VUR";

struct Running {
  std::vector<std::string> arguments;
  platform::Subscription windowEvents;
};

Running& running() {
  static Running state;
  return state;
}

Gtk::Widget* buildPage() {
  auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  // The view under it paints black; the page paints the theme's background.
  page->get_style_context()->add_class("app-background");
  // The theme's display style and text colour, so the name reads on light and dark.
  auto* name = makeLabel(kProductName, "t-display fg-text-primary");
  name->set_xalign(0.5f);
  name->set_vexpand(true);
  page->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
  page->show_all();
  return page;
}

}  // namespace

void App::start(platform::ModuleHost& host, std::vector<std::string> arguments) {
  auto& state = running();
  state.arguments = std::move(arguments);
  AppTheme::instance().install();
  // Close requests are held back at start-up; until the tray decides what a
  // close does, it ends the application.
  if (auto* windows = host.plugin<platform::WindowManager>()) {
    state.windowEvents = windows->listen([windows](platform::WindowEvent event) {
      if (event != platform::WindowEvent::close) return;
      Glib::signal_idle().connect_once([windows] { windows->destroy(); });
    });
  }
  host.setRoot(buildPage()->gobj());
}

}  // namespace zelk::ui
