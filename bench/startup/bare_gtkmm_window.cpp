// The second yardstick: the same empty window through gtkmm, the binding the
// application is written in, so its own share of start-up shows apart from
// what the binding costs by itself.
#include <gtkmm/application.h>
#include <gtkmm/window.h>

int main(int argc, char** argv) {
  auto app = Gtk::Application::create(argc, argv, "org.example.bare", Gio::APPLICATION_NON_UNIQUE);
  Gtk::Window window;
  window.set_title("bare");
  window.set_default_size(420, 760);
  return app->run(window);
}
