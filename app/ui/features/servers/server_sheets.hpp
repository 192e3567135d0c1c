#pragma once
// The two sheets of the servers screens: adding a key or subscription link,
// and one subscription's details with refresh, website and removal. Each
// completes when its sheet closes. The key field of the add sheet is also
// the desktop servers panel's.
//
// Imports run in the overlay host's scope: closing the sheet does not stop
// an import that has begun; what follows it checks that the sheet is still
// there.
#include <gtkmm/box.h>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/change_notifier.hpp"
#include "core/async/loop.hpp"
#include "core/async/shared_result.hpp"
#include "core/async/task.hpp"
#include "core/async/task_scope.hpp"

namespace Gtk {
class Entry;
class Label;
class ProgressBar;
class Spinner;
class Widget;
}  // namespace Gtk

namespace zelk::ui {

class AppScope;
class AppButton;
class ModalRoute;
class Surface;
class SheetAction;

SharedResult<std::any> showAddServerSheet(Gtk::Widget& context, AppScope& scope);
SharedResult<std::any> showSubscriptionSheet(Gtk::Widget& context, AppScope& scope,
                                             std::string subscriptionId);

// A text field for a key or subscription link with an "Add" button.
// `onSubmit` answers whether to clear the field.
class ManualKeyField : public Gtk::Box {
 public:
  explicit ManualKeyField(std::function<Task<bool>(std::string text)> onSubmit);
  void setBusy(bool busy);
  bool busy() const { return _busy; }
  // Trims the text; nothing when empty; clears the field when onSubmit says so.
  void submit();
  Gtk::Entry& entry() { return *_entry; }
  AppButton& addButton() { return *_add; }

 private:
  std::function<Task<bool>(std::string)> _onSubmit;
  Gtk::Entry* _entry;
  AppButton* _add;
  bool _busy = false;
  TaskScope _fallback;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

// The add-server sheet's content.
class AddServerSheet : public Gtk::Box {
 public:
  AddServerSheet(AppScope& scope, ModalRoute& route);

  // Reads the clipboard and imports it, or asks for a key in the field.
  void paste();
  // Imports text; true when it succeeded (the sheet is then closed).
  Task<bool> add(std::string text);
  void buy();
  void signInFirst();

  bool busy() const { return _busy; }
  const std::optional<std::string>& error() const { return _error; }
  Surface& pasteTile() { return *_tile; }
  ManualKeyField& field() { return *_field; }
  Gtk::Label& statusLabel() { return *_status; }
  Gtk::Spinner& statusSpinner() { return *_spinner; }
  AppButton* signInButton() { return _signIn; }
  AppButton& buyButton() { return *_buy; }

 private:
  void setBusy(bool busy);
  void showStatus();
  Task<void> pasteTask();
  Gtk::Widget& rootContext();

  AppScope& _scope;
  ModalRoute& _route;
  bool _busy = false;
  std::optional<std::string> _error;
  Surface* _tile;
  ManualKeyField* _field;
  Gtk::Label* _status;
  Gtk::Spinner* _spinner;
  AppButton* _signIn = nullptr;
  AppButton* _buy;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

// The subscription sheet's content; follows AppState.
class SubscriptionSheet : public Gtk::Box {
 public:
  SubscriptionSheet(AppScope& scope, ModalRoute& route, std::string subscriptionId);

  void refresh();
  void openSite();
  void remove();

  // The traffic bar, null when not shown.
  Gtk::ProgressBar* trafficBar() const { return _bar; }
  SheetAction* refreshAction() const { return _refresh; }

 private:
  void rebuild();

  AppScope& _scope;
  ModalRoute& _route;
  std::string _id;
  std::string _shown;  // what the current content was built from
  ChangeNotifier::ListenerHandle _listening;
  PostHandle _pending;
  Gtk::ProgressBar* _bar = nullptr;
  SheetAction* _refresh = nullptr;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

}  // namespace zelk::ui
