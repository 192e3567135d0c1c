#pragma once
// The sidebar's note on the core: nothing while the core is installed and
// may create the tunnel; otherwise a status dot with what is wrong and how
// to fix it — when the core is missing, reinstall if this build's package
// carries it, else "Get the core" (the Core sheet); a button that grants the
// permission when it lacks it; for a core too old to run what we write,
// that and "Update the core". It looks again (a stat and an attribute read,
// cheap enough for the UI thread) whenever the application state changes
// (a failed connect among others) and after a grant.
#include <gtkmm/box.h>

#include <memory>

#include "core/async/change_notifier.hpp"
#include "core/async/task.hpp"
#include "core/features/settings/core_files.hpp"
#include "ui/features/settings/grant_action.hpp"

namespace Gtk {
class Label;
}

namespace zelk::ui {

class AppScope;
class AppButton;

class CoreStatus : public Gtk::Box {
 public:
  // `tools`: the privileged tools of the grant (tests hand in stand-ins).
  explicit CoreStatus(AppScope& scope, PrivilegedTools tools = PrivilegedTools::system());
  ~CoreStatus() override;

  CoreFiles::State state() const { return _shown; }
  // Looks at the core again and shows what it found.
  void refresh();
  void grant();

  Gtk::Label& title() { return *_title; }
  Gtk::Label& note() { return *_note; }
  AppButton& grantButton() { return *_button; }
  AppButton& getCoreButton() { return *_getCore; }

 private:
  // Shows the too-old note when the core's version is known and too old;
  // reads it (once at a time, without blocking) when not known yet.
  bool showTooOld();
  static Task<void> readVersion(std::weak_ptr<CoreStatus*> self);

  AppScope& _scope;
  GrantAction _grantAction;
  CoreFiles::State _shown = CoreFiles::State::ready;
  Gtk::Widget* _dot;
  Gtk::Label* _title;
  Gtk::Label* _note;
  AppButton* _button;
  AppButton* _getCore;
  ChangeNotifier::ListenerHandle _state;
  bool _reading = false;
  std::shared_ptr<CoreStatus*> _self = std::make_shared<CoreStatus*>(this);
};

}  // namespace zelk::ui
