#pragma once
// The centre of the connection screens: the power button, the status in
// words and, while protected, the connection time and the two rates.
// ConnectionHero is a view of the values it is given; it changes its labels
// in place, so the clock ticking once a second rebuilds nothing.
// LiveConnectionHero is that view over a ConnectionTicker it owns, following
// the application state.
#include <gtkmm/box.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/change_notifier.hpp"
#include "core/async/task_scope.hpp"
#include "core/state/connection_ticker.hpp"

namespace Gtk {
class Label;
class Stack;
}  // namespace Gtk

namespace zelk {
class AppState;
}

namespace zelk::ui {

class AppScope;
class PowerButton;

struct ConnectionHeroProps {
  PowerState state = PowerState::off;
  std::function<void()> onTap{};
  int64_t elapsedSeconds = 0;
  double downMbps = 0;
  double upMbps = 0;
  int buttonSize = 184;
  int markSize = 76;
  int titleSize = 24;
  std::optional<std::string> detail{};  // after the connection time
};

class ConnectionHero : public Gtk::Box {
 public:
  explicit ConnectionHero(ConnectionHeroProps props);

  void setState(PowerState state);
  void setClock(int64_t elapsedSeconds, double downMbps, double upMbps);
  void setDetail(std::optional<std::string> detail);
  // Every text again, in the language now active.
  void refreshTexts();

  const ConnectionHeroProps& props() const { return _props; }
  PowerButton& powerButton() { return *_button; }
  std::string title() const;
  // The line under the title; empty while protected.
  std::string subtitle() const;
  bool protectedDotShown() const;
  // Connection time and detail, shown while protected.
  std::string clockText() const;
  std::string downRate() const;
  std::string upRate() const;

 private:
  void showTexts();
  void showClock();

  ConnectionHeroProps _props;
  PowerButton* _button;
  Gtk::Widget* _dot;
  Gtk::Label* _title;
  Gtk::Stack* _below;
  Gtk::Label* _subtitle;
  Gtk::Label* _clock;
  Gtk::Label* _down;
  Gtk::Label* _up;
  Gtk::Label* _units[2];
  Gtk::Widget* _rateIcons[2];
};

// Sizes of the hero in its two places.
ConnectionHeroProps mobileHeroSizes();
ConnectionHeroProps desktopHeroSizes();

class LiveConnectionHero : public ConnectionHero {
 public:
  using Detail = std::function<std::optional<std::string>(const AppState&)>;

  // sizes: the look (its state, values and handler are filled here);
  // onNoServer: a press with nothing to connect to; detail: the text after
  // the connection time, none when absent.
  LiveConnectionHero(AppScope& scope, ConnectionHeroProps sizes, std::function<void()> onNoServer,
                     Detail detail = {});
  ~LiveConnectionHero() override;

  ConnectionTicker& ticker() { return *_ticker; }

 private:
  void sync();
  void tap();

  AppScope& _scope;
  std::function<void()> _onNoServer;
  Detail _detail;
  std::unique_ptr<ConnectionTicker> _ticker;
  ChangeNotifier::ListenerHandle _stateWatch;
  ChangeNotifier::ListenerHandle _languageWatch;
  TaskScope _tasks;  // presses made while no overlay host is around
};

}  // namespace zelk::ui
