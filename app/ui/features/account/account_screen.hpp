#pragma once
// The account page: who is signed in, the account's keys with their
// countries and expiry dates, buying and renewing keys, the web console and
// signing out. A full page on the root navigator; it follows the account
// controller and leaves by itself once the account is signed out.
#include <gtkmm/box.h>

#include <optional>
#include <string>
#include <vector>

#include "core/async/change_notifier.hpp"
#include "core/async/loop.hpp"
#include "core/async/shared_result.hpp"
#include "core/async/task_scope.hpp"
#include "core/features/account/account_models.hpp"
#include "core/theme/app_colors.hpp"

namespace zelk::ui {

class AppScope;
class AppButton;
class AppRow;
class TabPage;

// What a key's row says.
struct KeyRowTexts {
  std::string title;
  std::optional<std::string> subtitle;
  bool warning = false;  // subtitle in dangerText: inactive, or expiring soon
  std::optional<std::string> countryCode;
  bool renewable = false;  // advertising keys are not renewed here
};
KeyRowTexts keyRowTexts(const AccountKey& key);

class AccountScreen : public Gtk::Box {
 public:
  explicit AccountScreen(AppScope& scope);
  ~AccountScreen() override;

  // Completes when the page is gone.
  SharedResult<bool> closed() const { return _closed.result(); }

  // Forces a synchronisation (the page's pull-down and its refresh button).
  void refresh();
  // Asks, then signs out and leaves.
  void signOut();
  void buyKey();
  void openConsole();
  void renew(const AccountKey& key, const std::string& title);
  // The location sheet for a key that may move to another country.
  void changeCountry(const AccountKey& key);

  AppButton* buyButton() const { return _buy; }
  AppRow* consoleRow() const { return _console; }
  AppRow* signOutRow() const { return _signOut; }
  // The key rows, with their "Renew" buttons (null for advertising keys).
  const std::vector<std::pair<AppRow*, AppButton*>>& keyRows() const { return _keyRows; }

 private:
  void _changed();
  void _rebuild();
  void _leave();
  Gtk::Widget* _profileCard();
  Gtk::Widget* _keysSection();

  AppScope& _scope;
  Gtk::Box* _content = nullptr;
  TabPage* _page = nullptr;
  AppButton* _buy = nullptr;
  AppRow* _console = nullptr;
  AppRow* _signOut = nullptr;
  std::vector<std::pair<AppRow*, AppButton*>> _keyRows;
  ChangeNotifier::ListenerHandle _listening;
  PostHandle _pending;
  PostHandle _firstSync;
  PostHandle _leaving;
  TaskScope _tasks;
  Completer<bool> _closed;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

}  // namespace zelk::ui
