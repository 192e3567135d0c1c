#pragma once
// The compact servers panel of the wide shell's connection page: a summary
// of the current subscription, latency probes, the key field, and one group
// list per subscription plus the individual keys. Like the servers tab it
// applies changes on the next turn, only to the rows they concern.
#include <gtkmm/box.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/async/change_notifier.hpp"
#include "core/async/loop.hpp"
#include "core/async/task.hpp"
#include "core/async/task_scope.hpp"
#include "ui/features/servers/server_rows.hpp"
#include "ui/navigation/refresh_when_shown.hpp"

namespace Gtk {
class Label;
}

namespace zelk::ui {

class AppScope;
class AppButton;
class ManualKeyField;
class GroupList;

class ServersPanel : public Gtk::Box {
 public:
  explicit ServersPanel(AppScope& scope);
  ~ServersPanel() override;

  // Imports a pasted text: true when the field should be cleared.
  Task<bool> add(std::string text);

  void refreshNow() { _refresh.now(); }
  const RowStats& rowStats() const { return _stats; }
  Gtk::Label& summaryLabel() { return *_summary; }
  AppButton& pingButton() { return *_ping; }
  ManualKeyField& keyField() { return *_field; }
  Gtk::Widget& emptyCard() { return *_emptyCard; }
  // The group of a subscription; "" for the individual keys. Null when absent.
  GroupList* group(const std::string& subscriptionId) const;
  bool busy() const { return _busy; }

 private:
  void refresh();
  void setBusy(bool busy);

  AppScope& _scope;
  RowStats _stats;
  Gtk::Label* _summary = nullptr;
  AppButton* _ping = nullptr;
  ManualKeyField* _field = nullptr;
  Gtk::Widget* _emptyCard = nullptr;
  Gtk::Box* _groupsBox = nullptr;
  std::map<std::string, GroupList*> _groups;
  GroupList* _individual = nullptr;
  bool _busy = false;
  bool _eagerDone = false;
  RefreshWhenShown _refresh{*this, [this] { refresh(); }};
  ChangeNotifier::ListenerHandle _listening;
  TaskScope _work;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

// One group of the panel: an optional header (title and, for a
// subscription, the actions button) over a list of compact rows, with an
// "Auto" row first for a subscription of more than one server.
class GroupList : public Gtk::Box {
 public:
  GroupList(AppScope& scope, std::optional<std::string> subscriptionId, RowStats& stats,
            TaskScope& fallback);
  void update(std::optional<std::string> title, std::vector<Profile> profiles);

  Gtk::Label* titleLabel() const { return _title; }
  Gtk::Widget* moreButton() const { return _more; }
  CompactRow* autoRow() const;
  LazyRowList& list() { return *_list; }

 private:
  void pick(const Profile& profile);
  void pickAuto();

  AppScope& _scope;
  std::optional<std::string> _subscriptionId;
  RowStats& _stats;
  TaskScope& _fallback;
  Gtk::Box* _header = nullptr;
  Gtk::Label* _title = nullptr;
  Gtk::Widget* _more = nullptr;
  LazyRowList* _list;
  std::optional<std::string> _selectedId;
  bool _autoMode = false;
};

}  // namespace zelk::ui
