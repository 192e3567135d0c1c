#pragma once
// The first page of the settings area: account (narrow shell only), routing,
// core permissions, language, version, logs, and the brand footer. Pushes
// go onto the nearest navigator, so the tab bar or sidebar stays in view.
//
// The page holds no state of its own beyond what it shows: the routing row
// follows the application state, the version row the update controller as
// it arrives. A new language rebuilds the whole interface, this page
// included, so texts are read once at construction.
#include <gtkmm/box.h>

#include <functional>
#include <string>

#include "core/async/change_notifier.hpp"
#include "core/features/settings/core_files.hpp"
#include "core/l10n/l10n.hpp"
#include "core/theme/app_colors.hpp"
#include "ui/features/settings/grant_action.hpp"

namespace Gtk {
class Label;
}

namespace zelk::ui {

class AppScope;
class AppRow;
class ModalRoute;
class VersionRow;
class CoreRow;

// The row with the interface language; a tap opens the language sheet.
class LanguageRow : public Gtk::Box {
 public:
  explicit LanguageRow(ColorRole iconColor);

  AppRow& row() { return *_row; }
  // Opens the language sheet over the window.
  void open();

 private:
  AppRow* _row;
};

// The sheet's content: the three choices, the current one marked.
class LanguageSheet : public Gtk::Box {
 public:
  explicit LanguageSheet(ModalRoute& route);
  // The choice's row, in the order system, ru, en.
  AppRow& row(AppLanguage language) { return *_rows[static_cast<int>(language)]; }

 private:
  AppRow* _rows[3] = {};
};

class SettingsScreen : public Gtk::Box {
 public:
  // `tools`: the privileged tools of the grant (tests hand in stand-ins).
  SettingsScreen(AppScope& scope, bool showAccount,
                 PrivilegedTools tools = PrivilegedTools::system());

  // Null when the account is not shown.
  Gtk::Widget* accountSection() { return _account; }
  // The first item below the header.
  Gtk::Widget& firstItem() { return *_first; }
  AppRow& routingRow() { return *_routing; }
  std::string routingValue() const;
  AppRow& grantRow() { return *_grant; }
  CoreRow& coreRow() { return *_core; }
  LanguageRow& languageRow() { return *_language; }
  VersionRow& versionRow() { return *_version; }
  AppRow& logsRow() { return *_logs; }

  void openRouting();
  void grant();
  void openLogs();

 private:
  void placeVersionRow();

  AppScope& _scope;
  GrantAction _grantAction;
  Gtk::Widget* _account = nullptr;
  Gtk::Widget* _first = nullptr;
  AppRow* _routing = nullptr;
  Gtk::Label* _routingValue = nullptr;
  AppRow* _grant = nullptr;
  CoreRow* _core = nullptr;
  LanguageRow* _language = nullptr;
  Gtk::Box* _versionSlot = nullptr;
  VersionRow* _version = nullptr;
  AppRow* _logs = nullptr;
  ChangeNotifier::ListenerHandle _state;
  ChangeNotifier::ListenerHandle _updates;
};

}  // namespace zelk::ui
