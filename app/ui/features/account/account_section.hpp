#pragma once
// The settings' account card: "Sign in", or the account's name; a tap opens
// the account (signing in first when needed).
#include <gtkmm/box.h>

#include "core/async/change_notifier.hpp"
#include "core/async/loop.hpp"
#include "core/async/task_scope.hpp"

namespace zelk::ui {

class AppScope;
class AppRow;

class AccountSection : public Gtk::Box {
 public:
  explicit AccountSection(AppScope& scope);
  ~AccountSection() override;

  // What a tap does: the account page, signing in first when needed.
  void open();
  AppRow& row() const { return *_row; }

 private:
  void _rebuild();

  AppScope& _scope;
  AppRow* _row = nullptr;
  ChangeNotifier::ListenerHandle _listening;
  PostHandle _pending;
  TaskScope _tasks;
};

}  // namespace zelk::ui
