#pragma once
// The pages of a shell: three pages in a stack, each built when first shown
// and kept alive after, the third being the settings area with its own
// navigator. Both shells select pages the same way: selecting the page
// already shown does nothing, except that Settings returns to its first page.
#include <gtkmm/stack.h>

#include <array>
#include <functional>

namespace zelk::ui {

class Navigator;

class ShellPages {
 public:
  // build(0 or 1) makes the first two pages; the settings page is a
  // navigator over makeSettings().
  ShellPages(int index, std::function<Gtk::Widget*(int)> build,
             std::function<Gtk::Widget*()> makeSettings);

  Gtk::Stack& stack() { return _stack; }
  int index() const { return _index; }
  Gtk::Widget* page(int index) const { return _pages.at(size_t(index)); }
  Navigator* settings() const { return _settings; }

  // True when the selection changed.
  bool select(int index);
  // Pops a page opened from Settings while Settings is shown.
  bool popSettings();

 private:
  Gtk::Widget& ensure(int index);

  int _index;
  std::function<Gtk::Widget*(int)> _build;
  std::function<Gtk::Widget*()> _makeSettings;
  Gtk::Stack _stack;
  std::array<Gtk::Widget*, 3> _pages{};
  Navigator* _settings = nullptr;
};

}  // namespace zelk::ui
