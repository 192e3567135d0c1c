#pragma once
// The Servers tab of the narrow shell: every subscription's servers and the
// individual keys; picking a server or a subscription's automatic choice,
// latency probes, adding servers, deleting keys and each subscription's
// sheet.
//
// It follows AppState and the account: a change is applied on the next
// turn of the loop (many changes in one turn cost one pass), and only to
// the rows whose inputs changed; rows are built as they scroll into view.
// While the screen is not shown it only notes that it is out of date.
#include <gtkmm/box.h>
#include <gtkmm/stack.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/async/change_notifier.hpp"
#include "core/async/loop.hpp"
#include "core/async/task_scope.hpp"
#include "ui/features/servers/server_rows.hpp"
#include "ui/navigation/refresh_when_shown.hpp"

namespace zelk::ui {

class AppScope;
class AppButton;
class SubscriptionGroup;
class IndividualKeys;

// Shown instead of the list when there are no servers: what to do next.
class ServersEmptyState : public Gtk::Box {
 public:
  ServersEmptyState(std::function<void()> onAdd, std::function<void()> onSignIn);
  // "Sign in" only while signed out.
  void setSignedIn(bool signedIn);
  AppButton& addButton() { return *_add; }
  AppButton& signInButton() { return *_signIn; }

 private:
  AppButton* _add;
  AppButton* _signIn;
};

class ServersScreen : public Gtk::Box {
 public:
  ServersScreen(AppScope& scope, std::function<void()> onDone);
  ~ServersScreen() override;

  // Applies a pending change now (tests and benchmarks).
  void refreshNow() { _refresh.now(); }
  const RowStats& rowStats() const { return _stats; }

  AppButton& pingButton() { return *_ping; }
  AppButton& addButton() { return *_add; }
  ServersEmptyState& emptyState() { return *_empty; }
  bool showsList() const;
  // The group of a subscription, null when not shown.
  SubscriptionGroup* group(const std::string& subscriptionId) const;
  // The built row of a server in any group, null when not built or absent.
  ServerRow* rowFor(const std::string& profileId) const;
  // Builds every row (tests that inspect all of them).
  void buildAllRows();
  IndividualKeys* individualKeys() const { return _individual; }

 private:
  void refresh();
  void pick(const Profile& profile);
  void pickAuto(const std::string& subscriptionId);
  void probeAll();
  void addServer();
  void confirmDelete(ServerRow& row);
  TaskScope& workScope();

  AppScope& _scope;
  std::function<void()> _onDone;
  RowStats _stats;
  AppButton* _ping = nullptr;
  AppButton* _add = nullptr;
  ServersEmptyState* _empty = nullptr;
  Gtk::Stack _stack;
  Gtk::Box* _column = nullptr;
  std::map<std::string, SubscriptionGroup*> _groups;
  IndividualKeys* _individual = nullptr;
  bool _eagerDone = false;
  RefreshWhenShown _refresh{*this, [this] { refresh(); }};
  ChangeNotifier::ListenerHandle _stateListener;
  ChangeNotifier::ListenerHandle _accountListener;
  TaskScope _work;  // picks and probes when no overlay host is around
};

// One subscription: header with its title, info and last error, the
// actions button, and the list of its servers (Country and Auto first).
class SubscriptionGroup : public Gtk::Box {
 public:
  struct Context {
    AppScope& scope;
    RowStats& stats;
    std::optional<std::string> selectedId;
    std::optional<std::string> selectedSubscriptionId;
    bool autoSelect = false;
  };
  struct Actions {
    std::function<void(const Profile&)> pick;
    std::function<void(const std::string& subscriptionId)> pickAuto;
    std::function<void(const std::string& subscriptionId)> more;
    std::function<void(const std::string& subscriptionId)> country;
  };

  SubscriptionGroup(AppScope& scope, std::string subscriptionId, Actions actions,
                    RowStats& stats);
  void update(const Subscription& subscription, std::vector<Profile> servers,
              const Context& context);

  const std::string& subscriptionId() const { return _id; }
  Gtk::Label& titleLabel() { return *_title; }
  Gtk::Label& infoLabel() { return *_info; }
  Gtk::Label& errorLabel() { return *_error; }
  Gtk::Widget& moreButton() { return *_more; }
  LazyRowList& list() { return *_list; }
  // The head rows shown, null when absent.
  KeyedRow* autoRow() const;
  KeyedRow* countryRow() const;
  KeyedRow* emptyRow() const;

 private:
  AppScope& _scope;
  std::string _id;
  Actions _actions;
  // The selection as of the last update; rows built later start from it.
  std::optional<std::string> _selectedId;
  bool _autoActive = false;
  Gtk::Label* _title;
  Gtk::Label* _info;
  Gtk::Label* _error;
  Gtk::Widget* _more;
  LazyRowList* _list;
  std::string _headShape;  // what the head rows were built from
};

// The individual keys: header, swipeable rows and the hint under them.
class IndividualKeys : public Gtk::Box {
 public:
  IndividualKeys(AppScope& scope, std::function<void(const Profile&)> pick,
                 std::function<void(ServerRow&)> dismiss, RowStats& stats);
  void update(std::vector<Profile> keys, const SubscriptionGroup::Context& context);
  LazyRowList& list() { return *_list; }

 private:
  AppScope& _scope;
  std::optional<std::string> _selectedId;
  LazyRowList* _list;
};

}  // namespace zelk::ui
