// test-links: zelk_ui
// The add-server sheet and the subscription sheet over a real AppState:
// imports from the clipboard and the field, their failures and busy state,
// the subscription's information card, website and removal.
#include "ui/features/servers/server_sheets.hpp"

#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/spinner.h>

#include "core/state/app_state.hpp"
#include "core/storage/kv_store.hpp"
#include "core/theme/format.hpp"
#include "servers_fixture.hpp"
#include "support/account_test_access.hpp"
#include "ui/components/cards.hpp"
#include "ui/features/servers/servers_screen.hpp"

namespace zelk::ui {
namespace {

using namespace std::chrono_literals;
using test::actionNamed;
using test::hasClass;
using test::shows;

// Drives the add-server and subscription sheets through their widgets, then checks labels, the
// number of open modals and the AppState behind them. A test first prepares the clipboard, a reply
// of the local server or an imported subscription, and then uses one of the two openers, which
// show the sheet, settle the loop and search the host's widget tree for it. The sheet pointers
// point into that tree, so they are fetched again after a dialog or a new opening. The refresh
// test turns the loop by hand, because settle() could run past the busy state.
class ServerSheetsTest : public test::ServersUiTest {
 protected:
  // host() runs before the first use of _page, an order the other openers keep too, and settle()
  // gives the sheet time to enter the tree before the search.
  AddServerSheet& openAdd() {
    host();
    showAddServerSheet(*_page, *scope);
    settle();
    auto* sheet = test::findFirst<AddServerSheet>(host());
    EXPECT_NE(sheet, nullptr);
    return *sheet;
  }
  // Returns null when the tree holds no such sheet, so the caller has to check the pointer.
  SubscriptionSheet* openSubscription(const std::string& id) {
    host();
    showSubscriptionSheet(*_page, *scope, id);
    settle();
    return test::findFirst<SubscriptionSheet>(host());
  }
};

TEST_F(ServerSheetsTest, PastingAnEmptyClipboardAsksForAKeyInTheField) {
  AddServerSheet& sheet = openAdd();
  EXPECT_EQ(sheet.statusLabel().get_text(),
            "vless://, hysteria2://, trojan:// keys and subscription links are supported");
  EXPECT_TRUE(hasClass(sheet.statusLabel(), "fg-text-muted"));
  EXPECT_NE(sheet.signInButton(), nullptr);  // signed out
  test::ServersUiTest::screenshot("add-sheet");

  // Spaces and a line break count as empty, so this takes the "Clipboard is empty" path and not
  // the unsupported-format one.
  clipboard = "  \n";
  sheet.pasteTile().tap();
  settle();
  EXPECT_EQ(sheet.statusLabel().get_text(),
            "Clipboard is empty \u2013 paste or type a key in the field");
  EXPECT_TRUE(hasClass(sheet.statusLabel(), "fg-danger-text"));
  // The focus moves to the field, so the user can type or paste there at once; the sheet stays
  // open for that.
  EXPECT_TRUE(sheet.field().entry().is_focus());
  EXPECT_EQ(host().modalCount(), 1u);
}

TEST_F(ServerSheetsTest, PastingAKeyImportsItAndCloses) {
  AddServerSheet& sheet = openAdd();
  // The padding around the key shows that surrounding white space does not spoil an import.
  clipboard = "  " + test::vless("de.example", "Berlin") + "\n";
  sheet.pasteTile().tap();
  EXPECT_EQ(snack(), "Added: Berlin");
  EXPECT_EQ(host().modalCount(), 0u);
  // An assertion, because selected() is dereferenced next; the import also makes the new server
  // the selected one.
  ASSERT_EQ(state->profiles().size(), 1u);
  EXPECT_EQ(state->selected()->name, "Berlin");
}

TEST_F(ServerSheetsTest, AnUnsupportedTextStaysInTheField) {
  AddServerSheet& sheet = openAdd();
  sheet.field().entry().set_text("hello there");
  // activate() takes the path of the Enter key in the entry, while other tests click the add
  // button.
  sheet.field().entry().activate();
  settle();
  EXPECT_EQ(host().modalCount(), 1u);
  EXPECT_EQ(sheet.statusLabel().get_text(), "Unsupported key format.");
  EXPECT_TRUE(hasClass(sheet.statusLabel(), "fg-danger-text"));
  // A failed import leaves the text in place to be corrected, and the busy state ends with the
  // failure.
  EXPECT_EQ(sheet.field().entry().get_text(), "hello there");
  EXPECT_FALSE(sheet.busy());
}

TEST_F(ServerSheetsTest, WhileAnImportRunsTheSheetIsBusyAndIgnoresASecondSubmit) {
  server.on("/slow", [](const zelk::test::ServedRequest&) {
    zelk::test::Reply reply;
    // The held reply keeps the import from finishing, so the busy checks below do not race with
    // the server.
    reply.hold = true;
    return reply;
  });
  AddServerSheet& sheet = openAdd();
  sheet.field().entry().set_text(server.url("/slow"));
  // The import starts at once and waits for the server.
  sheet.field().addButton().button().clicked();
  // No loop turn lies between the click and this check: the sheet has to become busy inside the
  // click handler itself.
  EXPECT_TRUE(sheet.busy());
  EXPECT_FALSE(sheet.pasteTile().tappable());
  // GTK 3 keeps opacity in 8 bits, so 0.5 is read back as 128/255, about 0.502; hence the
  // tolerance.
  EXPECT_NEAR(sheet.pasteTile().get_opacity(), 0.5, 0.01);
  EXPECT_FALSE(sheet.field().entry().get_sensitive());
  EXPECT_TRUE(sheet.field().addButton().props().loading);
  EXPECT_TRUE(sheet.statusSpinner().get_visible());
  EXPECT_FALSE(sheet.statusLabel().get_visible());
  test::ServersUiTest::screenshot("add-sheet-busy");

  // A second submit, by the field or directly, starts nothing.
  EXPECT_FALSE(run(sheet.add(server.url("/slow"))));
  // The refused submit must not clear the field or close the sheet, which still belong to the
  // first import.
  sheet.field().submit();
  EXPECT_TRUE(sheet.busy());
  EXPECT_EQ(sheet.field().entry().get_text(), server.url("/slow"));
  EXPECT_EQ(host().modalCount(), 1u);
  EXPECT_TRUE(state->subscriptions().empty());
}

TEST_F(ServerSheetsTest, SignInIsOfferedOnlyWhileSignedOut) {
  // Set before the sheet opens, so the sheet is built for a signed-in user and needs no
  // notification.
  AccountControllerTestAccess::setToken(*account, "token");
  AddServerSheet& sheet = openAdd();
  EXPECT_EQ(sheet.signInButton(), nullptr);
  EXPECT_TRUE(shows(sheet, "Buy a key"));
}

TEST_F(ServerSheetsTest, SubscriptionSheetShowsOnlyRowsWithData) {
  // The header counts in Unix seconds while wallNow() gives milliseconds, hence the division; the
  // date lies 30 days, or 2,592,000 seconds, ahead.
  const int64_t expire = wallNow().ms / 1000 + 30 * 24 * 3600;
  // One set of response headers with the parts of the information card it must produce; a part
  // without data is left out, not shown empty.
  struct Case {
    const char* name;
    HttpHeaders headers;
    bool validUntil, traffic, bar;
  };
  // Usage without a total gives a Traffic row but no bar, as there is no limit to take a share of.
  // With a total, 26843545600 of 107374182400 bytes is 25 of 100 GB at 1024³ bytes each, a
  // quarter.
  const std::vector<Case> cases = {
      {"none", {}, false, false, false},
      {"traffic", {{"subscription-userinfo", "upload=512; download=512"}}, false, true, false},
      {"limit",
       {{"subscription-userinfo", "upload=0; download=26843545600; total=107374182400"}},
       false,
       true,
       true},
      {"expiry",
       {{"subscription-userinfo", "expire=" + std::to_string(expire)}},
       true,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case is const, so the title is added to a copy; the case name then doubles as the
    // sheet's title.
    HttpHeaders headers = c.headers;
    headers.add("profile-title", c.name);
    // The id is derived from the URL, so a path of its own gives each case a separate subscription
    // in the shared state.
    const std::string id = subscribe(std::string("/") + c.name,
                                     {test::vless("nl.example", "A"), test::vless("de.example", "B")},
                                     headers);
    SubscriptionSheet* sheet = openSubscription(id);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(shows(*sheet, c.name));
    EXPECT_TRUE(shows(*sheet, "Subscription \u00b7 2 servers"));
    EXPECT_EQ(shows(*sheet, "Valid until"), c.validUntil);
    EXPECT_EQ(shows(*sheet, "Traffic"), c.traffic);
    EXPECT_EQ(sheet->trafficBar() != nullptr, c.bar);
    EXPECT_TRUE(shows(*sheet, "Updated"));  // imported just now
    if (c.bar) {
      EXPECT_EQ(sheet->trafficBar()->get_accessible()->get_name(), "Traffic used");
      EXPECT_EQ(sheet->trafficBar()->get_accessible()->get_description(), "25%");
      EXPECT_DOUBLE_EQ(sheet->trafficBar()->get_fraction(), 0.25);
      EXPECT_TRUE(shows(*sheet, "25 of 100 GB"));
      test::ServersUiTest::screenshot("subscription-sheet");
    }
    EXPECT_EQ(actionNamed(*sheet, "Provider website"), nullptr);
    // The sheet has to be gone before the next round, or findFirst() could return this one instead
    // of the new one.
    host().closeTop();
    settle();
  }
}

TEST_F(ServerSheetsTest, AMigratedSubscriptionWithoutDataHasNoCard) {
  // An older release kept the subscription's link on its servers only.
  importKey(test::vless("nl.example", "Old"));
  auto list = Profile::listFromJson(*KvStore::instance().getString("saved_profiles"));
  // Sets the link on the server but adds no subscription record; the new AppState has to derive
  // one from it.
  list[0] = list[0].copyWith({.subscriptionUrl = std::optional<std::string>("https://old.example/s")});
  KvStore::instance().setString("saved_profiles", Profile::listToJson(list));
  // The scope refers to the state and the account, and the account to the state, so they go in
  // this order and are rebuilt in reverse. The new state has not been given the fixture's HTTP
  // client, which SetUp() sets on the first one only.
  scope.reset();
  account.reset();
  state = std::make_unique<AppState>();
  account = std::make_unique<AccountController>(*state, secrets, AccountDesktop{});
  scope = std::make_unique<AppScope>(*state, *account);
  ASSERT_EQ(state->subscriptions().size(), 1u);

  SubscriptionSheet* sheet = openSubscription(state->subscriptions()[0].id);
  ASSERT_NE(sheet, nullptr);
  // The derived subscription has no update time, usage or expiry, so the whole card is dropped,
  // while the actions remain.
  EXPECT_FALSE(shows(*sheet, "Updated"));
  EXPECT_TRUE(test::findAll<AppCard>(*sheet).empty());
  EXPECT_NE(actionNamed(*sheet, "Refresh server list"), nullptr);
  EXPECT_NE(actionNamed(*sheet, "Delete subscription"), nullptr);
}

TEST_F(ServerSheetsTest, ProviderWebsitePrefersTheWebPage) {
  const std::string both = subscribe("/both", {test::vless("nl.example", "A")},
                                     {{"profile-web-page-url", "https://provider.example/page"},
                                      {"support-url", "https://provider.example/support"}});
  const std::string support = subscribe("/support", {test::vless("de.example", "B")},
                                        {{"support-url", "https://provider.example/support"}});
  for (const std::string& id : {both, support}) {
    SubscriptionSheet* sheet = openSubscription(id);
    ASSERT_NE(sheet, nullptr);
    SheetAction* site = actionNamed(*sheet, "Provider website");
    ASSERT_NE(site, nullptr);
    site->tap();
    settle();
    host().closeTop();
    settle();
  }
  // Comparing the whole list checks the order and that one tap opens one page: the first
  // subscription has both links and its web page wins, the second falls back to support.
  EXPECT_EQ(openedUrls, (std::vector<std::string>{"https://provider.example/page",
                                                  "https://provider.example/support"}));
}

TEST_F(ServerSheetsTest, RefreshIsBusyWhileItRuns) {
  const std::string id = subscribe("/sub", {test::vless("nl.example", "A")});
  // Replaces the handler subscribe() installed: the refresh gets two servers where the import got
  // one, after a delay that leaves time to see the busy state.
  server.on("/sub", [](const zelk::test::ServedRequest&) {
    zelk::test::Reply reply;
    reply.body = test::vless("nl.example", "A") + "\n" + test::vless("de.example", "B") + "\n";
    reply.delay = 3s;
    return reply;
  });
  SubscriptionSheet* sheet = openSubscription(id);
  sheet->refreshAction()->tap();
  // One turn at a time: the sheet shows the refresh before the reply is due.
  for (int i = 0; i < 50 && !sheet->refreshAction()->busy(); ++i) {
    // FALSE keeps a turn from blocking until the delayed reply is due.
    g_main_context_iteration(nullptr, FALSE);
  }
  EXPECT_TRUE(sheet->refreshAction()->busy());
  EXPECT_FALSE(sheet->refreshAction()->tappable());
  // Longer than the 3 s delay of the reply, so the refresh has ended by the checks below.
  runFor(4s);
  settle();
  EXPECT_FALSE(sheet->refreshAction()->busy());
  EXPECT_TRUE(shows(*sheet, "Subscription \u00b7 2 servers"));
}

TEST_F(ServerSheetsTest, DeletingClosesTheSheetFirstAndTheListForgetsIt) {
  const std::string keep = subscribe("/keep", {test::vless("nl.example", "Keep")},
                                     {{"profile-title", "Keep"}});
  const std::string gone = subscribe(
      "/gone", {test::vless("de.example", "G1"), test::vless("fi.example", "G2")},
      {{"profile-title", "Gone"}});
  host();
  // The list stands behind the sheet, so the test can see it drop the deleted group without being
  // opened again.
  auto* screen = Gtk::make_managed<ServersScreen>(*scope, [] {});
  _page->pack_start(*screen);
  _page->show_all();
  settle();
  ASSERT_NE(screen->group(gone), nullptr);

  SubscriptionSheet* sheet = openSubscription(gone);
  actionNamed(*sheet, "Delete subscription")->tap();
  settle();
  // The confirmation lies on top of the sheet, so two modals are open; Cancel takes away the upper
  // one alone.
  ASSERT_EQ(host().modalCount(), 2u);
  EXPECT_TRUE(shows(host(), "Delete subscription?"));
  EXPECT_TRUE(shows(host(), "\u201cGone\u201d and all its servers (2) will be removed from this device."));
  // Cancel keeps everything.
  answerDialog("Cancel");
  EXPECT_EQ(host().modalCount(), 1u);
  EXPECT_EQ(state->subscriptions().size(), 2u);

  sheet = test::findFirst<SubscriptionSheet>(host());
  actionNamed(*sheet, "Delete subscription")->tap();
  settle();
  test::buttonNamed(host(), "Delete")->button().clicked();
  // Both modals have to go within 20 non-blocking turns, before settle() runs whatever is left.
  for (int i = 0; i < 20 && host().modalCount() > 0; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(host().modalCount(), 0u);
  settle();
  ASSERT_EQ(state->subscriptions().size(), 1u);
  EXPECT_EQ(state->subscriptions()[0].id, keep);
  EXPECT_EQ(screen->group(gone), nullptr);
  EXPECT_NE(screen->group(keep), nullptr);
}

}  // namespace
}  // namespace zelk::ui
