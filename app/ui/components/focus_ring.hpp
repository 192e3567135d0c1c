#pragma once
// A keyboard-focus ring around a focusable control.
//
// The ring shows while focus is inside the child and the window is in
// keyboard mode, drawn as FocusRingPainter draws it; it takes no space and
// no pointer input. The ring also scales its child around the centre when asked
// (the press feedback of buttons).
#include <gtkmm/bin.h>

#include "ui/theme/focus_ring.hpp"

namespace zelk::ui {

class FocusRing : public Gtk::Bin {
 public:
  using Style = FocusRingStyle;

  FocusRing(Gtk::Widget& child, Style style);
  FocusRing(Gtk::Widget& child) : FocusRing(child, Style{}) {}
  ~FocusRing() override { _modeWatch.disconnect(); }

  bool focused() const { return _focused; }
  bool keyboardMode() const { return _keyboardMode; }
  // The ring is drawn now.
  bool ringVisible() const { return _focused && _keyboardMode; }
  const Style& style() const { return _painter.style(); }

  void setChildScale(double scale);
  void setBorderRadius(double radius) { _painter.setBorderRadius(radius); }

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

  FocusRingPainter _painter;
  bool _focused = false;
  bool _keyboardMode = true;
  double _scale = 1.0;
  sigc::connection _modeWatch;
};

}  // namespace zelk::ui
