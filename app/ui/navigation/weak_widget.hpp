#pragma once
// A weak reference to a widget: null once GTK has destroyed it. Work that
// awaits checks it before touching the widget again ("still mounted").
#include <gtkmm/widget.h>

namespace zelk::ui {

class WeakWidget {
 public:
  WeakWidget() = default;
  explicit WeakWidget(Gtk::Widget& widget) { watch(widget.gobj()); }
  WeakWidget(const WeakWidget& other) { watch(other._widget); }
  WeakWidget& operator=(const WeakWidget& other) {
    if (this != &other) {
      unwatch();
      watch(other._widget);
    }
    return *this;
  }
  ~WeakWidget() { unwatch(); }

  // The widget, or null when it is gone.
  Gtk::Widget* get() const { return _widget ? Glib::wrap(_widget) : nullptr; }
  // Alive and inside a window (not removed from the tree).
  bool mounted() const {
    return _widget != nullptr && gtk_widget_get_toplevel(_widget) != nullptr &&
           gtk_widget_is_toplevel(gtk_widget_get_toplevel(_widget));
  }

 private:
  void watch(GtkWidget* widget) {
    _widget = widget;
    if (_widget) g_object_add_weak_pointer(G_OBJECT(_widget), reinterpret_cast<gpointer*>(&_widget));
  }
  void unwatch() {
    if (_widget) g_object_remove_weak_pointer(G_OBJECT(_widget), reinterpret_cast<gpointer*>(&_widget));
    _widget = nullptr;
  }
  GtkWidget* _widget = nullptr;
};

}  // namespace zelk::ui
