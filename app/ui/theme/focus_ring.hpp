#pragma once
// How the keyboard-focus ring is drawn, for controls that draw it
// themselves (switches, pills, navigation entries, rows and cards) and for
// the FocusRing wrapper of buttons.
//
// The ring shows while the widget has the focus and its window is in
// keyboard mode (GTK's "focus-visible": on after keyboard input, off after
// touch input). It is a line of `thickness` in textPrimary, (gap +
// thickness) outside the widget's bounds, as a circle or a rounded rectangle
// whose radius is the widget's plus (gap + thickness). A ring `inside` is
// drawn within the bounds instead (rows in a list or a scrolled view, whose
// neighbours or viewport would cover or clip an outer one): `gap` in from
// the edge, following the widget's own corner radius.
#include <cairomm/context.h>

namespace Gtk {
class ScrolledWindow;
class Widget;
class Window;
}  // namespace Gtk

namespace zelk::ui {

struct FocusRingStyle {
  double borderRadius = 0;
  bool circle = false;
  double gap = 4;
  double thickness = 3;
  bool inside = false;
};

class FocusRingPainter {
 public:
  explicit FocusRingPainter(FocusRingStyle style) : _style(style) {}

  const FocusRingStyle& style() const { return _style; }
  void setBorderRadius(double radius) { _style.borderRadius = radius; }

  // Whether the ring of this widget shows now (focused, keyboard mode).
  static bool shows(Gtk::Widget& widget);
  // Call from size-allocate, after the widget took its allocation: makes
  // room for an outer ring beyond the widget's bounds.
  void allocate(Gtk::Widget& widget) const;
  // Call at the end of draw: strokes the ring when it shows.
  void draw(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr) const;
  // Strokes the ring around a w x h box at the origin.
  void stroke(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) const;

  // Keeps the window's keyboard mode right for rings: touch input leaves it,
  // and the focused widget redraws when it changes. Idempotent.
  static void watchWindow(Gtk::Window& window);

 private:
  FocusRingStyle _style;
};

// Makes a scrolled view bring the control that takes the keyboard focus
// into sight (GTK scrolls only when told to), and ring the view itself while
// it holds the focus (it does when nothing inside can: the arrows and Page
// keys then scroll it). Call once its child is added.
void followFocus(Gtk::ScrolledWindow& scroller);

}  // namespace zelk::ui
