#pragma once
// The Connection tab of the narrow shell: header, power button, current server and subscription line, or the two ways to get a first server.
//
// Header at the top, hero in the middle and content at the bottom of the
// page height, scrolling when the page is shorter than that. The hero
// follows the state in place; the content parts are made anew only when
// what they show has changed.
#include <gtkmm/box.h>

#include <functional>
#include <optional>
#include <string>

#include "core/async/change_notifier.hpp"
#include "core/async/task_scope.hpp"
#include "ui/features/home/home_model.hpp"

namespace zelk::ui {

class AppScope;
class AppButton;
class AppCard;
class LiveConnectionHero;

class HomeScreen : public Gtk::Box {
 public:
  HomeScreen(AppScope& scope, std::function<void()> onOpenServers);
  ~HomeScreen() override;

  LiveConnectionHero& hero() { return *_hero; }
  AppButton& accountButton() { return *_account; }
  // Shown without any server: "Add server" and "Buy a key"; null otherwise.
  AppButton* addServerButton() const { return _addServer; }
  AppButton* buyKeyButton() const { return _buyKey; }
  // Shown with servers: the current server's card and the line under it
  // (null when the line shows nothing).
  AppCard* summaryCard() const { return _summaryCard; }
  Gtk::Widget* subscriptionLine() const { return _line; }

 private:
  Gtk::Widget* header();
  void rebuild(bool force = false);
  void showEmptyActions();
  // True when a part was made anew.
  bool showSummary(bool force);
  void clearContent();
  void spawn(Task<void> task);

  AppScope& _scope;
  std::function<void()> _onOpenServers;
  LiveConnectionHero* _hero;
  AppButton* _account;
  Gtk::Label* _brand;
  Gtk::Box* _content;
  std::optional<bool> _showingEmpty;
  AppButton* _addServer = nullptr;
  AppButton* _buyKey = nullptr;
  AppCard* _summaryCard = nullptr;
  Gtk::Widget* _line = nullptr;
  std::optional<ServerSummaryModel> _summary;
  std::optional<SubscriptionLineModel> _lineModel;
  ChangeNotifier::ListenerHandle _stateWatch;
  ChangeNotifier::ListenerHandle _languageWatch;
  TaskScope _tasks;  // account flows started while no overlay host is around
};

}  // namespace zelk::ui
