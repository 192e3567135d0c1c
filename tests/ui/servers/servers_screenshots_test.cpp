// test-links: zelk_ui
// Pictures of the servers tab, the desktop panel and both sheets in dark
// and light, English and Russian, for a person to look at. Written only
// when $ZELK_SCREENSHOTS names a folder; otherwise the test is skipped.
#include <gtkmm/scrolledwindow.h>

#include "core/controllers/account_controller.hpp"
#include "support/account_test_access.hpp"
#include "support/app_state_test_access.hpp"
#include "core/state/app_state.hpp"
#include "servers_fixture.hpp"
#include "ui/features/servers/server_sheets.hpp"
#include "ui/features/servers/servers_panel.hpp"
#include "ui/features/servers/servers_screen.hpp"

namespace zelk::ui {
namespace {

// Adds nothing to the shared servers fixture; the type gives these pictures a suite name of their
// own, so they can be filtered apart from the other servers tests.
class ServersScreenshotsTest : public test::ServersUiTest {};

TEST_F(ServersScreenshotsTest, EveryViewInBothThemesAndLanguages) {
  if (std::getenv("ZELK_SCREENSHOTS") == nullptr) GTEST_SKIP() << "no $ZELK_SCREENSHOTS";
  // The header's expiry is in whole seconds, so the milliseconds are divided by 1000; 2 * 24 *
  // 3600 = 172800 puts the end two days ahead of the clock.
  const int64_t expire = wallNow().ms / 1000 + 2 * 24 * 3600;
  // The traffic figures are bytes: 1 GiB up and 12 GiB down out of 50 GiB. The returned value is
  // kept because the account key and the subscription sheet below must refer to this same
  // subscription.
  const std::string paid = subscribe(
      "/paid",
      {test::vless("de1.example.de", "\U0001F1E9\U0001F1EA Frankfurt"),
       test::vless("nl1.example.nl", "\U0001F1F3\U0001F1F1 Amsterdam"),
       test::vless("fi1.example.fi", "\U0001F1EB\U0001F1EE Helsinki")},
      {{"profile-title", "Zelk Premium"},
       {"profile-web-page-url", "https://provider.example"},
       {"subscription-userinfo",
        "upload=1073741824; download=12884901888; total=53687091200; expire=" +
            std::to_string(expire)}});
  subscribe("/free", {test::vless("us1.example.us", "\U0001F1FA\U0001F1F8 New York")},
            {{"profile-title", "Free trial"}});
  importKey(test::vless("gb1.example.uk", "\U0001F1EC\U0001F1E7 London home"));
  AccountKey key;
  key.id = 1;
  key.location = "Germany";
  key.country = "\U0001F1E9\U0001F1EA";
  key.canChangeLocation = true;
  AccountControllerTestAccess::setOnlyKey(*account, paid, key);
  // Made-up latencies that depend only on the name's length in bytes (10 bytes give 40 + 90 =
  // 130), so they repeat from run to run. They are written straight into the state's map, hence
  // the explicit notification after the loop.
  for (const Profile& p : state->profiles()) AppStateTestAccess::latencies(*state)[p.id] = 40 + int(p.name.size()) * 9;
  state->notifyListeners();

  host();
  for (const bool dark : {true, false}) {
    for (const AppLanguage language : {AppLanguage::en, AppLanguage::ru}) {
      // Theme and language are set before the widgets are built, so each round constructs its
      // views in the combination its file names carry, such as "tab-dark-en".
      AppTheme::instance().setDark(dark, false);
      L10n::instance().setLanguage(language);
      const std::string suffix = std::string(dark ? "-dark" : "-light") +
                                 (language == AppLanguage::en ? "-en" : "-ru");
      _window->resize(420, 760);
      auto* screen = Gtk::make_managed<ServersScreen>(*scope, [] {});
      _page->pack_start(*screen);
      _page->show_all();
      settle();
      settle();
      screenshot("tab" + suffix);

      showAddServerSheet(*_page, *scope);
      settle();
      screenshot("add-sheet" + suffix);
      // Closed before the next sheet opens, so that each picture holds one sheet.
      host().closeTop();
      showSubscriptionSheet(*_page, *scope, paid);
      settle();
      screenshot("subscription-sheet" + suffix);
      host().closeTop();
      // Deleting a managed widget also takes it out of its parent, which leaves the page free for
      // the panel.
      delete screen;

      _window->resize(1280, 800);
      auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
      // The empty box takes all spare width and pushes the 440-wide panel to the right edge.
      row->pack_start(*Gtk::make_managed<Gtk::Box>(), Gtk::PACK_EXPAND_WIDGET);
      auto* panel = Gtk::make_managed<ServersPanel>(*scope);
      panel->set_size_request(440, -1);
      panel->set_margin_top(24);
      panel->set_margin_end(24);
      row->pack_start(*panel, Gtk::PACK_SHRINK);
      auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
      scroller->add(*row);
      _page->pack_start(*scroller);
      _page->show_all();
      settle();
      settle();
      screenshot("panel" + suffix);
      // The row and the panel are managed children and go with the scroller, so the next round
      // starts from an empty page.
      delete scroller;
      settle();
    }
  }
}

}  // namespace
}  // namespace zelk::ui
