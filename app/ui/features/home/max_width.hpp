#pragma once
// A bin that gives its child at most `maxWidth` pixels of the width it gets
// and centres it in the rest: the content columns of the connection screens.
#include <gtkmm/bin.h>

namespace zelk::ui {

class MaxWidth : public Gtk::Bin {
 public:
  MaxWidth(Gtk::Widget& child, int maxWidth);
  int maxWidth() const { return _maxWidth; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  int childWidth(int available) const;
  int _maxWidth;
};

}  // namespace zelk::ui
