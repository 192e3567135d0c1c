#pragma once
// Two children side by side when there is room, else one above the other:
// `main` takes the width left of `side` (centred in it), `side` gets at most
// `sideMaxWidth`; both are aligned to the top. Below `threshold` pixels of
// width, `main` is centred above `side`, which is centred and no wider than
// `sideMaxWidth`. The choice is made on every layout pass.
#include <gtkmm/container.h>

namespace zelk::ui {

class SplitLayout : public Gtk::Container {
 public:
  struct Measures {
    int threshold = 820;
    int sideMaxWidth = 440;
    int gap = 32;
  };

  SplitLayout(Gtk::Widget& main, Gtk::Widget& side, Measures measures);
  ~SplitLayout() override;

  // The arrangement of the last layout pass.
  bool sideBySide() const { return _sideBySide; }

 protected:
  GType child_type_vfunc() const override;
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  struct Columns {
    bool sideBySide;
    int mainWidth;
    int sideWidth;
  };
  Columns columnsFor(int width) const;
  static int heightFor(const Gtk::Widget* child, int width, bool natural);

  Gtk::Widget* _main = nullptr;
  Gtk::Widget* _side = nullptr;
  Measures _measures;
  bool _sideBySide = false;
};

}  // namespace zelk::ui
