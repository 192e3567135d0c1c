#pragma once
// A keyboard-focus ring around a focusable control.
//
// The ring shows while focus is inside the child and the window is in
// keyboard mode (GTK's "focus-visible": on after keyboard input; we turn it
// off on touch input). It is drawn outside the child's bounds, (gap +
// thickness) away, in textPrimary, as a circle or a rounded rectangle whose
// radius is the child's plus (gap + thickness); it takes no space and no
// pointer input. The ring also scales its child around the centre when asked
// (the press feedback of buttons).
#include <gtkmm/bin.h>

namespace zelk::ui {

class FocusRing : public Gtk::Bin {
 public:
  struct Style {
    double borderRadius = 0;
    bool circle = false;
    double gap = 4;
    double thickness = 3;
  };

  FocusRing(Gtk::Widget& child, Style style);
  FocusRing(Gtk::Widget& child) : FocusRing(child, Style{}) {}

  bool focused() const { return _focused; }
  bool keyboardMode() const { return _keyboardMode; }
  // The ring is drawn now.
  bool ringVisible() const { return _focused && _keyboardMode; }
  const Style& style() const { return _style; }

  void setChildScale(double scale);
  void setBorderRadius(double radius) { _style.borderRadius = radius; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_set_focus_child(Gtk::Widget* child) override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void _onMode(bool keyboard);

  Style _style;
  bool _focused = false;
  bool _keyboardMode = true;
  double _scale = 1.0;
  sigc::connection _modeWatch;
};

}  // namespace zelk::ui
