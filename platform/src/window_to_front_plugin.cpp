/*
 * Brings the window that holds a view to the front on request. The window is looked up at each
 * call rather than stored, and only a weak pointer to the view is kept.
 */
#include "platform/plugins.h"
#include "platform/view.h"
#include "platform/window_to_front.hpp"
#include "window_util.hpp"

namespace zelk::platform {
namespace {

class GtkWindowToFront final : public WindowToFront {
 public:
  explicit GtkWindowToFront(ZelkView* view) : _view(view) {
    g_object_add_weak_pointer(G_OBJECT(_view), reinterpret_cast<gpointer*>(&_view));
  }
  ~GtkWindowToFront() override {
    if (_view != nullptr)
      g_object_remove_weak_pointer(G_OBJECT(_view), reinterpret_cast<gpointer*>(&_view));
  }

  void activate() override {
    // The weak pointer turns null once the view is gone, and activation then does nothing.
    if (_view == nullptr) return;
    if (GtkWindow* window = viewWindow(GTK_WIDGET(_view))) gtk_window_present(window);
  }

 private:
  ZelkView* _view;  // weak
};

}  // namespace
}  // namespace zelk::platform

void zelk_window_to_front_plugin_register_with_registrar(ZelkPluginRegistrar* registrar) {
  zelk::platform::publishPlugin(registrar, std::make_shared<zelk::platform::GtkWindowToFront>(
                                               zelk_plugin_registrar_get_view(registrar)));
}
