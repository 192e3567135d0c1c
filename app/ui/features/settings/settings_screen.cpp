/*
 * Builds the settings page as a column of sections inside a TabPage, along with the language row
 * and the sheet that row opens. Rows that lead to another page make it on tap and hand it to
 * push(), which gives it to the nearest navigator or frees it. Two listeners keep the page
 * current: one rewrites the routing value in place, the other replaces the version row inside a
 * slot reserved for it. Choosing a language closes its sheet before the new language is set.
 */
#include "ui/features/settings/settings_screen.hpp"

#include <gtkmm/label.h>

#include "core/features/routing/routing_settings.hpp"
#include "core/state/app_state.hpp"
#include "ui/app_scope.hpp"
#include "ui/components/badges.hpp"
#include "ui/components/cards.hpp"
#include "ui/features/account/account_section.hpp"
#include "ui/features/logs/logs_screen.hpp"
#include "ui/features/settings/accessible_state.hpp"
#include "ui/features/settings/core_row.hpp"
#include "ui/features/settings/routing_screen.hpp"
#include "ui/features/update/update_sheet.hpp"
#include "ui/navigation/navigator.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/navigation/page.hpp"
#include "ui/navigation/sheet.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {
namespace {

constexpr int kSettingsDividerIndent = 52;
constexpr int kSheetDividerIndent = 16;
constexpr int kSectionGap = 24;
constexpr ColorRole kIconColor = ColorRole::textMuted;

// Sets the order in which the sheet lists the choices. LanguageSheet stores the rows by enum value
// rather than by position here, so the values have to stay within its three slots.
constexpr AppLanguage kLanguages[] = {AppLanguage::system, AppLanguage::ru, AppLanguage::en};

AppIcon* rowIcon(IconRole role) {
  return Gtk::make_managed<AppIcon>(role, 22, kIconColor);
}

// A section header with the gap above it that separates it from the last.
Gtk::Widget* sectionHeader(const std::string& text) {
  auto* header = SectionHeader(text);
  // The constructor overrides this margin for the Connection header when no account card stands
  // above it.
  header->set_margin_top(kSectionGap);
  return header;
}

Gtk::Widget* footer() {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  box->set_margin_top(32);
  box->set_halign(Gtk::ALIGN_CENTER);
  auto* mark = Gtk::make_managed<RaziVizu>(28, kIconColor);
  mark->set_halign(Gtk::ALIGN_CENTER);
  box->pack_start(*mark, Gtk::PACK_SHRINK);
  box->pack_start(*makeLabel(L10n::s().settingsBrand, "t-caption fg-text-muted"), Gtk::PACK_SHRINK);
  return box;
}

// Takes over `page`, which must be a new managed widget without a parent. Callers must not touch
// it afterwards, since it may already be deleted.
void push(Gtk::Widget& from, Gtk::Widget& page) {
  if (Navigator* navigator = Navigator::of(from)) {
    navigator->push(page);
  } else {
    // A managed widget is freed by its container; this one never got one, so without the delete it
    // would leak.
    delete &page;  // nowhere to show it (a screen outside any navigator)
  }
}

// "System default", "Русский" or "English" in the given catalogue.
std::string languageLabel(const AppLocalizations& localizations, AppLanguage language) {
  // There is no default label, so a compiler can warn when a language is added. `system` leaves
  // the switch and shares the last return with any value outside the enum.
  switch (language) {
    case AppLanguage::ru:
      return localizations.settingsLanguageRu;
    case AppLanguage::en:
      return localizations.settingsLanguageEn;
    case AppLanguage::system:
      break;
  }
  return localizations.settingsLanguageSystem;
}

}  // namespace

// ------------------------------------------------------------------ language

LanguageRow::LanguageRow(ColorRole iconColor) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  const auto& m = L10n::s();
  _row = Gtk::make_managed<AppRow>(
      AppRowProps{.title = m.settingsLanguage,
                  .leading = Gtk::make_managed<AppIcon>(IconRole::globe, 22, iconColor),
                  .trailing = RowValue(languageLabel(m, L10n::instance().language())),
                  .onTap = [this] { open(); }});
  pack_start(*_row);
}

void LanguageRow::open() {
  // The sheet is shown in the overlay host; on a page outside one, a tap does nothing.
  if (AppOverlayHost::of(*this) == nullptr) return;
  // The sheet's content is built from the route that shows it, so that a tap on a choice can close
  // that same route. The lambda captures nothing from this row.
  showAppSheet(*this, [](ModalRoute& route) -> Gtk::Widget* {
    auto* content = Gtk::make_managed<LanguageSheet>(route);
    return Gtk::make_managed<AppSheet>(L10n::s().settingsLanguage, "", *content);
  });
}

LanguageSheet::LanguageSheet(ModalRoute& route) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  const auto& m = L10n::s();
  const AppLanguage current = L10n::instance().language();
  auto* list = Gtk::make_managed<AppList>(kSheetDividerIndent);
  for (AppLanguage language : kLanguages) {
    const bool chosen = language == current;
    // The tap handler runs long after this loop, so it copies `language`. The route is held by
    // reference and has to outlive the row. With Russian in force, the ru row gets the check mark
    // and the accent colour, while the other two have no trailing widget.
    AppRowProps props{.title = languageLabel(m, language),
                      .trailing = chosen ? CheckMark() : nullptr,
                      .onTap =
                          [&route, language] {
                            // The sheet goes first; the new language then
                            // rebuilds the interface behind it.
                            route.close();
                            L10n::instance().setLanguage(language);
                          },
                      .chevron = false};
    if (chosen) props.titleColor = ColorRole::accentText;
    auto* row = Gtk::make_managed<AppRow>(std::move(props));
    // The check mark and the colour are visible cues; this passes the same choice on to assistive
    // technology.
    setAccessibleSelected(*row, chosen);
    _rows[static_cast<int>(language)] = row;
    list->append(*row);
  }
  pack_start(*list, Gtk::PACK_SHRINK);
  // GTK's own catalogue is chosen before it starts: changing it later
  // would race its threads.
  auto* note = makeLabel(m.settingsLanguageToolkitNote, "t-caption fg-text-muted");
  // A label that neither wraps nor ellipsizes asks for the width of its whole text, which would
  // stretch the sheet.
  note->set_line_wrap(true);
  note->set_xalign(0);
  note->set_margin_top(12);
  note->set_margin_start(20);
  note->set_margin_end(20);
  pack_start(*note, Gtk::PACK_SHRINK);
}

// ------------------------------------------------------------------- screen

SettingsScreen::SettingsScreen(AppScope& scope, bool showAccount, PrivilegedTools tools)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _scope(scope), _grantAction(std::move(tools)) {
  // `tools` has been moved into _grantAction by now, so the code below must ask _grantAction for
  // them. The items are collected from top to bottom and handed to the TabPage at the end.
  const auto& m = L10n::s();
  auto* header = Gtk::make_managed<PageHeader>(m.settingsTitle);
  std::vector<Gtk::Widget*> items;

  if (showAccount) {
    _account = Gtk::make_managed<AccountSection>(scope);
    _account->set_margin_top(16);
    items.push_back(_account);
  }

  auto* connection = sectionHeader(m.settingsConnection);
  items.push_back(connection);
  auto* connectionList = Gtk::make_managed<AppList>(kSettingsDividerIndent);
  // The label belongs to the routing row; the pointer is kept so that the state listener and
  // routingValue() can reach it.
  _routingValue = RowValue(routingModeLabel(scope.state.routing().mode, m));
  _routing = Gtk::make_managed<AppRow>(AppRowProps{.title = m.settingsRouting,
                                                   .leading = rowIcon(IconRole::arrowsLeftRight),
                                                   .trailing = _routingValue,
                                                   .onTap = [this] { openRouting(); }});
  _grant = Gtk::make_managed<AppRow>(AppRowProps{.title = m.settingsGrant,
                                                 .subtitle = m.settingsGrantSubtitle,
                                                 .leading = rowIcon(IconRole::shieldCheck),
                                                 .onTap = [this] { grant(); }});
  _core = Gtk::make_managed<CoreRow>(scope, kIconColor, _grantAction.tools());
  connectionList->append(*_routing);
  connectionList->append(*_grant);
  connectionList->append(*_core);
  items.push_back(connectionList);

  items.push_back(sectionHeader(m.settingsInterface));
  auto* interfaceList = Gtk::make_managed<AppList>(kSettingsDividerIndent);
  _language = Gtk::make_managed<LanguageRow>(kIconColor);
  interfaceList->append(*_language);
  items.push_back(interfaceList);

  items.push_back(sectionHeader(m.settingsHelp));
  auto* helpList = Gtk::make_managed<AppList>(kSettingsDividerIndent);
  // The slot holds the version row's place above the logs row. Replacing the row inside it leaves
  // the order of the list alone, where appending a new row to the list would put it last.
  _versionSlot = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  placeVersionRow();
  _logs = Gtk::make_managed<AppRow>(AppRowProps{.title = m.settingsLogs,
                                                .leading = rowIcon(IconRole::terminal),
                                                .onTap = [this] { openLogs(); }});
  helpList->append(*_versionSlot);
  helpList->append(*_logs);
  items.push_back(helpList);
  items.push_back(footer());

  // Without the account card the first section needs no gap above it.
  if (!showAccount) connection->set_margin_top(16);
  // This is the account card when shown, otherwise the Connection header. The list is never empty
  // here, because that header is added in both cases.
  _first = items.front();
  pack_start(*Gtk::make_managed<TabPage>(*header, items), Gtk::PACK_EXPAND_WIDGET);

  // A change of state rewrites one label. The row around it stays the same widget, so it keeps its
  // focus and its place.
  _state = scope.state.addListener([this] {
    _routingValue->set_text(routingModeLabel(_scope.state.routing().mode, L10n::s()));
  });
  // The version row reads the controller it was built with; a new one (or
  // none) needs a new row.
  _updates = scope.updatesChanged.addListener([this] { placeVersionRow(); });
}

// Runs once from the constructor and again whenever updatesChanged fires. A reference taken from
// versionRow() dangles after the next run.
void SettingsScreen::placeVersionRow() {
  // On the first run the pointer is null and the delete does nothing. Later, deleting the widget
  // also takes it out of the slot, so the new row is alone there.
  delete _version;
  // The row gets a function that looks the controller up, not the controller itself. It captures
  // the scope rather than this page, so calling it does not depend on the page's members.
  _version =
      Gtk::make_managed<VersionRow>([&scope = _scope] { return scope.updates(); }, kIconColor);
  _versionSlot->pack_start(*_version);
  // GTK 3 widgets start hidden, and a row added after the page was shown is not reached by the
  // earlier show call.
  _versionSlot->show_all();
}

// Reads the text on display, not the application state, so it tells what the user sees.
std::string SettingsScreen::routingValue() const {
  return _routingValue->get_text();
}

void SettingsScreen::openRouting() {
  // Each call makes a new page and keeps no pointer to it; push() decides what becomes of it.
  push(*this, *Gtk::make_managed<RoutingScreen>(_scope, RoutingScreenForm::page));
}

void SettingsScreen::grant() {
  _grantAction.run(*this);
}

void SettingsScreen::openLogs() {
  push(*this, *Gtk::make_managed<LogsScreen>());
}

}  // namespace zelk::ui
