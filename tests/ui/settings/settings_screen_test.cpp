// test-links: zelk_ui
// The settings page over the real application state: the account card only
// in the narrow shell, the routing row following the mode, the language
// sheet, the grant of the core's permissions with stand-in tools or through
// the system helper, and the pages it pushes onto its own navigator.
#include "ui/features/settings/settings_screen.hpp"

#include <gtkmm/button.h>
#include <gtkmm/stack.h>
#include <unistd.h>

#include "settings_fixture.hpp"
#include "ui/components/cards.hpp"
#include "ui/features/account/account_section.hpp"
#include "ui/features/logs/logs_screen.hpp"
#include "ui/features/settings/accessible_state.hpp"
#include "ui/features/settings/routing_screen.hpp"
#include "ui/features/update/update_sheet.hpp"
#include "support/helper_bus.hpp"
#include "ui/navigation/page.hpp"

namespace zelk::ui {
namespace {

using test::shows;

class SettingsScreenTest : public test::SettingsUiTest {
 protected:
  SettingsScreen& open(bool showAccount = false) {
    screen = Gtk::make_managed<SettingsScreen>(*scope, showAccount, stand->tools());
    navigator = &showInNavigator(*screen);
    return *screen;
  }
  template <class W>
  static W* find(Gtk::Widget& root) {
    if (auto* hit = dynamic_cast<W*>(&root)) return hit;
    if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
      for (Gtk::Widget* child : container->get_children()) {
        if (W* hit = find<W>(*child)) return hit;
      }
    }
    return nullptr;
  }
  LanguageSheet* sheet() { return find<LanguageSheet>(host()); }

  SettingsScreen* screen = nullptr;
  Navigator* navigator = nullptr;
};

TEST_F(SettingsScreenTest, TheAccountCardComesFirstOnlyInTheNarrowShell) {
  SettingsScreen& wide = open(false);
  EXPECT_EQ(wide.accountSection(), nullptr);
  EXPECT_EQ(find<AccountSection>(wide), nullptr);
  EXPECT_TRUE(shows(wide, "Settings"));
  EXPECT_TRUE(shows(wide, "Connection"));
  EXPECT_TRUE(shows(wide, "Dovo VUR"));
  EXPECT_EQ(wide.grantRow().subtitleLabel()->get_text(),
            "Xray needs them to bring up the tunnel; asks for your password");

  SettingsScreen& narrow = open(true);
  ASSERT_NE(narrow.accountSection(), nullptr);
  EXPECT_NE(dynamic_cast<AccountSection*>(narrow.accountSection()), nullptr);
  EXPECT_EQ(&narrow.firstItem(), narrow.accountSection());
}

TEST_F(SettingsScreenTest, TheRoutingRowFollowsTheModeSetOnTheRoutingPage) {
  SettingsScreen& page = open();
  EXPECT_EQ(page.routingValue(), "From subscription");

  page.routingRow().tap();
  settle();
  ASSERT_EQ(navigator->depth(), 2u);
  auto* routing = dynamic_cast<RoutingScreen*>(&navigator->top());
  ASSERT_NE(routing, nullptr);
  ASSERT_NE(routing->header().backLink(), nullptr);
  EXPECT_TRUE(shows(*routing->header().backLink(), "Settings"));

  routing->modeRow(RoutingMode::ruDirect).tap();
  EXPECT_EQ(page.routingValue(), "Russian sites direct") << "at once, not after the page closes";
  EXPECT_EQ(state->routing().mode, RoutingMode::ruDirect);

  routing->header().backLink()->clicked();
  settle();
  EXPECT_EQ(navigator->depth(), 1u);
  EXPECT_EQ(page.routingValue(), "Russian sites direct");

  page.logsRow().tap();
  settle();
  EXPECT_NE(dynamic_cast<LogsScreen*>(&navigator->top()), nullptr) << "on the same navigator";
}

TEST_F(SettingsScreenTest, TheLanguageSheetMarksTheChoiceAndKeepsSystemDefault) {
  SettingsScreen& page = open();
  EXPECT_EQ(page.languageRow().row().get_accessible()->get_name(), "Language");
  EXPECT_TRUE(shows(page.languageRow(), "English"));

  page.languageRow().row().tap();
  settle();
  ASSERT_NE(sheet(), nullptr);
  EXPECT_TRUE(shows(host(), "Language"));
  const std::pair<AppLanguage, const char*> rows[] = {
      {AppLanguage::system, "System default"}, {AppLanguage::ru, "Русский"}, {AppLanguage::en, "English"}};
  for (const auto& [language, title] : rows) {
    AppRow& row = sheet()->row(language);
    const bool current = language == AppLanguage::en;
    EXPECT_EQ(row.titleLabel().get_text(), title);
    EXPECT_EQ(accessibleSelected(row), current) << title;
    EXPECT_EQ(row.titleLabel().get_style_context()->has_class("fg-accent-text"), current) << title;
    EXPECT_FALSE(row.hasChevron());
  }
  // GTK's own texts take the choice at the next start; the sheet says so.
  EXPECT_TRUE(shows(host(), "The window's built-in texts (text field menus, standard buttons) "
                            "follow at the next start."));

  sheet()->row(AppLanguage::system).tap();
  settle();
  EXPECT_EQ(host().modalCount(), 0u) << "the sheet closes first";
  EXPECT_EQ(L10n::instance().language(), AppLanguage::system);
  EXPECT_EQ(KvStore::instance().getString("app_language"), std::nullopt) << "no fixed language";

  // The interface is rebuilt in the resolved language; the row still names
  // the choice, not the language it resolved to.
  SettingsScreen& rebuilt = open();
  const std::string systemLabel = L10n::s().settingsLanguageSystem;
  EXPECT_TRUE(systemLabel == "System default" || systemLabel == "Как в системе") << systemLabel;
  EXPECT_TRUE(shows(rebuilt.languageRow(), systemLabel));
  rebuilt.languageRow().row().tap();
  settle();
  ASSERT_NE(sheet(), nullptr);
  EXPECT_TRUE(accessibleSelected(sheet()->row(AppLanguage::system)));
  EXPECT_FALSE(accessibleSelected(sheet()->row(AppLanguage::en)));
}

// The grant's answer in a snack bar: "Permissions granted" only when the
// step answered nothing, otherwise its own message; a refused core never
// gets as far as the password.
TEST_F(SettingsScreenTest, TheGrantShowsItsAnswer) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string snack;
    bool asked;  // the password was asked for
  };
  const std::vector<Case> cases = {
      {"no core", [] {}, "xray not found", false},
      {"granted", [this] { placeCore(); }, "Permissions granted", true},
      {"cancelled",
       [this] {
         placeCore();
         stand->pkexecExits(126, "Request dismissed by user");
       },
       "Cancelled: the core's permissions were not changed", true},
      {"refused",
       [this] {
         const std::string core = placeCore();
         ::chmod(core.c_str(), 0777);
       },
       "Other users can change the core, so permissions were not given. Run in a terminal: chmod "
       "go-w " + appSupport + "/xray/xray, then try again",
       false},
  };
  SettingsScreen& page = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(appSupport);
    std::filesystem::remove(toolsDir + "/pkexec.args");
    stand->pkexecRuns();
    host().hideSnackBar();
    c.arrange();
    page.grantRow().tap();
    ASSERT_TRUE(waitFor([this] { return !host().snackBarText().empty(); }));
    EXPECT_EQ(host().snackBarText(), c.snack);
    EXPECT_EQ(!stand->pkexecArgs().empty(), c.asked);
  }
}

// With the system helper on the bus, the same row hands the core to it: no
// pkexec, and a copy the helper keeps for this user.
TEST_F(SettingsScreenTest, TheGrantGoesThroughTheHelperWhenInstalled) {
  if (geteuid() != 0) GTEST_SKIP() << "the helper's copies need root";
  zelk::test::HelperBus bus;
  ASSERT_TRUE(bus.ok());
  bus.answer("com.dovovur.Helper.trust-core", "*", "yes");
  const std::string core = placeCore();
  SettingsScreen& page = open();
  page.grantRow().tap();
  ASSERT_TRUE(waitFor([this] { return !host().snackBarText().empty(); }));
  EXPECT_EQ(host().snackBarText(), "Permissions granted");
  EXPECT_EQ(stand->pkexecArgs(), "");
  const std::string sha = zelk::test::sha256Of(zelk::test::readFile(core));
  EXPECT_TRUE(std::filesystem::exists(bus.stateDir() + "/cores/0/" + sha + "/xray"));
}

TEST_F(SettingsScreenTest, NoSnackBarOnceThePageIsGone) {
  placeCore();
  stand->pkexecWaits();

  // Hidden behind another page of a stack (another tab): still mounted.
  auto* tabs = Gtk::make_managed<Gtk::Stack>();
  auto* page = Gtk::make_managed<SettingsScreen>(*scope, false, stand->tools());
  tabs->add(*page, "settings");
  tabs->add(*Gtk::make_managed<Gtk::Box>(), "home");
  showInNavigator(*tabs);
  page->grantRow().tap();
  tabs->set_visible_child("home");
  stand->release();
  ASSERT_TRUE(waitForHostWork());
  EXPECT_EQ(host().snackBarText(), "Permissions granted");

  // Gone (the window crossed the shell threshold and the shell was rebuilt).
  host().hideSnackBar();
  std::filesystem::remove(toolsDir + "/release");
  page->grantRow().tap();
  delete page;
  stand->release();
  ASSERT_TRUE(waitForHostWork());
  EXPECT_FALSE(stand->setcapArgs().empty()) << "the grant itself ran to its end";
  EXPECT_EQ(host().snackBarText(), "");
}

TEST_F(SettingsScreenTest, TheVersionRowFollowsTheUpdateControllerAsItArrives) {
  SettingsScreen& page = open();
  VersionRow* first = &page.versionRow();
  EXPECT_EQ(first->row().titleLabel().get_text(), "Version 1.5.1");
  scope->setUpdates(nullptr);  // what the root does when it creates or drops one
  EXPECT_NE(&page.versionRow(), first) << "a row over the new controller";
  EXPECT_EQ(page.versionRow().row().titleLabel().get_text(), "Version 1.5.1");
}

}  // namespace
}  // namespace zelk::ui
