#include "ui/components/surface.hpp"

#include <gdk/gdkkeysyms.h>

#include <sstream>

namespace zelk::ui {

void addClasses(Gtk::Widget& widget, const char* classes) {
  std::istringstream words(classes);
  auto style = widget.get_style_context();
  for (std::string word; words >> word;) style->add_class(word);
}

Surface::Surface(const char* classes) {
  set_visible_window(false);
  addClasses(*this, classes);
}

void Surface::setOnTap(std::function<void()> onTap) {
  _onTap = std::move(onTap);
  set_can_focus(tappable());
  set_focus_on_click(false);
  auto style = get_style_context();
  if (tappable()) {
    style->add_class("tappable");
    get_accessible()->set_role(Atk::ROLE_PUSH_BUTTON);
  } else {
    style->remove_class("tappable");
    get_accessible()->set_role(Atk::ROLE_PANEL);
  }
}

void Surface::tap() {
  if (!_onTap) return;
  auto onTap = _onTap;  // the handler may replace itself
  onTap();
}

bool Surface::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  auto style = get_style_context();
  const int w = get_allocated_width();
  const int h = get_allocated_height();
  style->render_background(cr, 0, 0, w, h);
  style->render_frame(cr, 0, 0, w, h);
  return Gtk::EventBox::on_draw(cr);
}

bool Surface::on_button_press_event(GdkEventButton* event) {
  if (!tappable() || event->button != 1 || event->type != GDK_BUTTON_PRESS) return false;
  _pressed = true;
  set_state_flags(Gtk::STATE_FLAG_ACTIVE, false);
  return true;
}

bool Surface::on_button_release_event(GdkEventButton* event) {
  if (!_pressed || event->button != 1) return false;
  _pressed = false;
  unset_state_flags(Gtk::STATE_FLAG_ACTIVE);
  const bool inside = event->x >= 0 && event->y >= 0 && event->x < get_allocated_width() &&
                      event->y < get_allocated_height();
  if (inside) tap();
  return true;
}

bool Surface::on_key_press_event(GdkEventKey* event) {
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_space:
      if (!tappable()) return false;
      tap();
      return true;
    default:
      return Gtk::EventBox::on_key_press_event(event);
  }
}

}  // namespace zelk::ui
