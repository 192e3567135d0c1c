#pragma once
// The page behind the root route: the wide shell when it is offered at
// least 900 px of width, else the narrow one. The choice is made again on
// every size change; crossing 900 replaces one shell by the other, which
// starts on its first page.
#include <gtkmm/box.h>

#include "core/async/loop.hpp"

namespace zelk::ui {

class AppScope;
class DesktopShell;
class MobileShell;

class AppShell : public Gtk::Box {
 public:
  static constexpr int kDesktopMinWidth = 900;
  static constexpr int kNarrowMinWidth = 360;

  explicit AppShell(AppScope& scope);

  // A back action; false when it would leave the shell.
  bool handleBack();
  // Builds the shell in force again on the same page (the language changed).
  void rebuild();

  bool desktop() const { return _desktop != nullptr; }
  MobileShell* mobile() const { return _mobile; }
  DesktopShell* desktopShell() const { return _desktop; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  // Never asks for more than the narrow window's width: the wide shell needs
  // more than 900 px, and asking for that would keep the window from ever
  // narrowing back below 900.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;

 private:
  void build(bool desktop, int index);

  AppScope& _scope;
  MobileShell* _mobile = nullptr;
  DesktopShell* _desktop = nullptr;
  PostHandle _pendingSwap;
};

}  // namespace zelk::ui
