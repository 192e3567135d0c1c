#pragma once
// A stack of pages. The first page stays; push() slides a page in, pop()
// slides the top one out and destroys it. Navigators nest: a page may hold
// a navigator of its own (the settings area does), and back handling asks
// the innermost visible one first.
//
// The keyboard focus follows: a page pushed while the focus was in the
// navigator (or nowhere) takes it at its first control, and a pop gives it
// back to the control that had it when that page was pushed.
#include <gtkmm/stack.h>

#include <vector>

#include "ui/navigation/weak_widget.hpp"

namespace zelk::ui {

class Navigator : public Gtk::Stack {
 public:
  // first: the root page (managed widget).
  explicit Navigator(Gtk::Widget& first);

  void push(Gtk::Widget& page);
  // False when only the first page is left.
  bool pop();
  void popToFirst();
  bool canPop() const { return _pages.size() > 1; }
  size_t depth() const { return _pages.size(); }
  Gtk::Widget& top() const { return *_pages.back(); }

  // A back action: the innermost navigator on the top page that can pop
  // pops; else this one when it can. False when nothing was popped.
  bool handleBack();

  // The nearest navigator around a widget, or null.
  static Navigator* of(Gtk::Widget& widget);
  // The outermost navigator around a widget, or null.
  static Navigator* rootOf(Gtk::Widget& widget);

 private:
  void focusShown(Gtk::Widget* opener);

  std::vector<Gtk::Widget*> _pages;
  std::vector<WeakWidget> _openers;  // one per page: had the focus at its push
  int _serial = 0;
};

// Pops the nearest navigator around `widget` when it can; false otherwise.
bool maybePop(Gtk::Widget& widget);

}  // namespace zelk::ui
