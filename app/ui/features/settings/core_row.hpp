#pragma once
// The Core row of the settings and its sheet. The row shows the installed
// core's version (read without blocking, once per file) and offers "Get the
// core" or "Update the core"; the sheet runs the update with live progress,
// says that the digest comes from the same site as the file, and offers the
// grant of the core's permissions once a new core went in. The update
// belongs to the application scope's controller, so closing the sheet or a
// rebuilt page does not stop it. What they show is decided by
// ui/features/settings/core_update_texts.
#include <gtkmm/box.h>

#include <memory>

#include "core/async/change_notifier.hpp"
#include "core/async/loop.hpp"
#include "core/async/task.hpp"
#include "core/features/settings/core_files.hpp"
#include "core/theme/app_colors.hpp"
#include "ui/features/settings/core_update_texts.hpp"
#include "ui/features/settings/grant_action.hpp"

namespace zelk {
class CoreUpdateController;
}

namespace Gtk {
class Label;
}

namespace zelk::ui {

class AppScope;
class AppRow;
class AppButton;
class ModalRoute;

// The scope's core update controller, created on first use.
CoreUpdateController& coreUpdatesOf(AppScope& scope);
// Whether the core is installed and which version it answers.
Task<CoreInstalled> readInstalledCore();
// Opens the Core sheet over the window of `anchor`.
void openCoreSheet(Gtk::Widget& anchor, AppScope& scope,
                   PrivilegedTools tools = PrivilegedTools::system());

class CoreRow : public Gtk::Box {
 public:
  CoreRow(AppScope& scope, ColorRole iconColor, PrivilegedTools tools = PrivilegedTools::system());
  ~CoreRow() override;

  AppRow& row() { return *_row; }
  AppButton& actionButton() { return *_action; }
  const CoreInstalled& installed() const { return _installed; }
  void open();

 private:
  void rebuild();
  void reread();
  static Task<void> readInto(std::weak_ptr<CoreRow*> self);

  AppScope& _scope;
  ColorRole _iconColor;
  PrivilegedTools _tools;
  CoreInstalled _installed;
  AppRow* _row = nullptr;
  AppButton* _action = nullptr;
  ChangeNotifier::ListenerHandle _updates;
  PostHandle _pending;
  std::shared_ptr<CoreRow*> _self = std::make_shared<CoreRow*>(this);
};

// The sheet's content; follows the controller.
class CoreSheet : public Gtk::Box {
 public:
  CoreSheet(AppScope& scope, ModalRoute& route, PrivilegedTools tools);
  ~CoreSheet() override;

  AppButton& mainButton() { return *_main; }
  AppButton* grantButton() { return _grant; }
  const CoreSheetTexts& texts() const { return _texts; }

 private:
  void rebuild();
  static Task<void> readInto(std::weak_ptr<CoreSheet*> self);

  AppScope& _scope;
  ModalRoute& _route;
  GrantAction _grantAction;
  CoreInstalled _installed;
  CoreSheetTexts _texts;
  AppButton* _main = nullptr;
  AppButton* _grant = nullptr;
  ChangeNotifier::ListenerHandle _listening;
  PostHandle _pending;
  std::shared_ptr<CoreSheet*> _self = std::make_shared<CoreSheet*>(this);
};

}  // namespace zelk::ui
