#pragma once
// The base of cards, rows and sheet actions: a container that paints its CSS
// background and border (rounded corners included) and, when given a tap
// handler, is a keyboard-reachable button (click, Enter or Space).
#include <gtkmm/eventbox.h>

#include <functional>

namespace zelk::ui {

// Adds a space-separated list of style classes to a widget.
void addClasses(Gtk::Widget& widget, const char* classes);

class Surface : public Gtk::EventBox {
 public:
  explicit Surface(const char* classes = "");

  // A handler makes the surface tappable (style class "tappable"); an empty
  // one makes it inert again.
  void setOnTap(std::function<void()> onTap);
  bool tappable() const { return static_cast<bool>(_onTap); }
  // Runs the tap handler as a click would (nothing when not tappable).
  void tap();

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  std::function<void()> _onTap;
  bool _pressed = false;
};

}  // namespace zelk::ui
