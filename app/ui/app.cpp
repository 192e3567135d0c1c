#include "ui/app.hpp"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <memory>

#include "platform/module_host.hpp"
#include "platform/window_manager.hpp"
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
  auto* name = Gtk::make_managed<Gtk::Label>();
  name->set_markup(std::string("<span font_family='Space Grotesk, Inter' weight='600' "
                               "size='xx-large' foreground='#ffffff'>") +
                   kProductName + "</span>");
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
