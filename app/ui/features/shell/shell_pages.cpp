/*
 * Builds each page on its first selection and afterwards only switches the stack to the widget it
 * kept. The constructor and select() both go through ensure(), which fills the page's slot and
 * adds it to the stack before it becomes the visible child.
 */
#include "ui/features/shell/shell_pages.hpp"

#include "ui/navigation/navigator.hpp"

namespace zelk::ui {

ShellPages::ShellPages(int index, std::function<Gtk::Widget*(int)> build,
                       std::function<Gtk::Widget*()> makeSettings)
    : _index(index), _build(std::move(build)), _makeSettings(std::move(makeSettings)) {
  _stack.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  _stack.set_visible_child(ensure(_index));
}

Gtk::Widget& ShellPages::ensure(int index) {
  Gtk::Widget*& page = _pages.at(size_t(index));
  if (page != nullptr) return *page;
  if (index == 2) {
    _settings = Gtk::make_managed<Navigator>(*_makeSettings());
    page = _settings;
  } else {
    page = _build(index);
  }
  _stack.add(*page);
  // GtkStack does not switch to a hidden child, so the page is shown before it is handed back.
  page->show_all();
  return *page;
}

bool ShellPages::select(int index) {
  if (index == _index) {
    if (index == 2 && _settings != nullptr) _settings->popToFirst();
    return false;
  }
  _index = index;
  _stack.set_visible_child(ensure(index));
  return true;
}

bool ShellPages::popSettings() {
  if (_index != 2 || _settings == nullptr || !_settings->canPop()) return false;
  _settings->pop();
  return true;
}

}  // namespace zelk::ui
