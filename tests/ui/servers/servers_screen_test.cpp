// test-links: zelk_ui
// The Servers tab over a real AppState: servers added through real imports
// (subscriptions from a local server), picks, Auto, latencies, deleting
// keys, and the account's Country row and sign-in offer.
#include "ui/features/servers/servers_screen.hpp"

#include <gtkmm/adjustment.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "core/controllers/account_controller.hpp"
#include "support/account_test_access.hpp"
#include "support/app_state_test_access.hpp"
#include "core/state/app_state.hpp"
#include "core/storage/kv_store.hpp"
#include "core/theme/format.hpp"
#include "ui/components/badges.hpp"
#include "servers_fixture.hpp"

namespace zelk::ui {
namespace {

using namespace std::chrono_literals;
using test::hasClass;
using test::shows;

// Shows a ServersScreen over a real AppState and checks its rows, groups, gestures and the cost of
// its updates. Tests import servers or write to the state, call open(), act on the widgets and let
// the loop run before they read the result. Rows are built lazily: settleRows() runs until no more
// appear, and row() finds just those that exist now. The done counter records calls of the
// screen's callback, which tells a pick from other gestures.
class ServersScreenTest : public test::ServersUiTest {
 protected:
  ServersScreen& open() {
    host();
    screen = Gtk::make_managed<ServersScreen>(*scope, [this] { ++done; });
    _page->pack_start(*screen);
    _page->show_all();
    settleRows();
    return *screen;
  }
  // Lets the rows near the visible part be built.
  void settleRows() {
    // Building rows changes the layout, which can bring further rows into reach; the loop ends
    // when a whole settle() has added none.
    size_t built = 0;
    do {
      built = screen->rowStats().built;
      settle();
    } while (screen->rowStats().built != built);
  }
  // The screen's row of the server named `name`.
  ServerRow* row(const std::string& name) {
    // Null has two meanings here: no server has this name, or its row is not built at the moment.
    for (const Profile& p : state->profiles()) {
      if (p.name == name) return screen->rowFor(p.id);
    }
    return nullptr;
  }
  // Asks the state and not the screen, so it also works for servers whose rows are not built.
  std::string idOf(const std::string& name) {
    for (const Profile& p : state->profiles()) {
      if (p.name == name) return p.id;
    }
    return "";
  }

  // Stays null until open(), which the Country row test uses to open the screen once.
  ServersScreen* screen = nullptr;
  int done = 0;
};

TEST_F(ServersScreenTest, WithoutServersTheHeaderOffersOnlyAddAndSignInOnlyWhileSignedOut) {
  open();
  EXPECT_FALSE(screen->showsList());
  EXPECT_FALSE(screen->pingButton().get_visible());
  EXPECT_TRUE(screen->addButton().get_visible());
  EXPECT_TRUE(shows(*screen, "No servers"));
  EXPECT_TRUE(screen->emptyState().signInButton().get_visible());
  test::ServersUiTest::screenshot("servers-empty");

  AccountControllerTestAccess::setToken(*account, "token");
  // The screen is already open, so it has to be told of the token; setting it alone would not
  // change the button.
  account->notifyListeners();
  settle();
  EXPECT_FALSE(screen->emptyState().signInButton().get_visible());

  // The empty state's button opens the add sheet.
  press(screen->emptyState().addButton());
  ASSERT_EQ(host().modalCount(), 1u);
  EXPECT_TRUE(shows(host(), "Paste key"));
}

TEST_F(ServersScreenTest, AutoRowOnlyWithTwoServersAndPickingItMarksOnlyAuto) {
  // One subscription has a single server and the other has two, so the same screen shows a group
  // without an Auto row and one with it.
  const std::string one = subscribe("/one", {test::vless("de.example", "Solo")},
                                    {{"profile-title", "One"}});
  const std::string two = subscribe(
      "/two", {test::vless("nl.example", "First"), test::vless("fi.example", "Second")},
      {{"profile-title", "Two"}});
  open();
  ASSERT_TRUE(screen->showsList());
  EXPECT_TRUE(screen->pingButton().get_visible());
  EXPECT_EQ(screen->group(one)->autoRow(), nullptr);
  ASSERT_NE(screen->group(two)->autoRow(), nullptr);
  EXPECT_TRUE(shows(*screen->group(two)->autoRow(), "Fastest, switches automatically"));

  // The last import selected its first server.
  EXPECT_TRUE(row("First")->showsCheck());
  screen->group(two)->autoRow()->tap();
  EXPECT_EQ(done, 1);  // at once, before the choice has been applied
  settle();
  EXPECT_TRUE(state->autoSelect());
  auto* autoRow = dynamic_cast<HeadRow*>(screen->group(two)->autoRow());
  EXPECT_TRUE(autoRow->active());
  EXPECT_TRUE(hasClass(autoRow->titleLabel(), "fg-accent-text"));
  // Includes Solo from the other subscription: Auto in one group must leave no server marked
  // anywhere.
  for (const char* name : {"Solo", "First", "Second"}) {
    EXPECT_FALSE(row(name)->showsCheck()) << name;
    EXPECT_TRUE(hasClass(row(name)->titleLabel(), "fg-text-primary")) << name;
  }
}

TEST_F(ServersScreenTest, PickingAServerCallsOnDoneBeforeTheSwitchHasRun) {
  // The import selects First, so picking Second is a real change of selection.
  subscribe("/sub", {test::vless("nl.example", "First"), test::vless("fi.example", "Second")});
  open();
  row("Second")->tap();
  // Checked before the loop turns, so the callback must come from the tap itself and cannot wait
  // for the switch.
  EXPECT_EQ(done, 1);
  settle();
  EXPECT_EQ(state->selected()->name, "Second");
  EXPECT_TRUE(row("Second")->showsCheck());
  EXPECT_TRUE(hasClass(row("Second")->titleLabel(), "fg-accent-text"));
  EXPECT_FALSE(row("First")->showsCheck());
}

// A screen reader (or an end-to-end test) finds a server by name and presses
// it through its click action: the same pick as a tap.
TEST_F(ServersScreenTest, AServerRowIsAPushButtonWhoseClickActionPicksIt) {
  subscribe("/sub", {test::vless("nl.example", "First"), test::vless("fi.example", "Second")});
  open();
  AtkObject* second = test::findAccessible(*screen, ATK_ROLE_PUSH_BUTTON, "Second");
  ASSERT_NE(second, nullptr);
  // The accessible found by role and name must be the row's own and not that of a widget inside
  // it, or its action might not be the pick.
  ASSERT_EQ(second, row("Second")->get_accessible()->gobj());
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(second), 0));
  EXPECT_EQ(done, 1);
  settle();
  EXPECT_EQ(state->selected()->name, "Second");
}

TEST_F(ServersScreenTest, OnlySubscriptionServersHideTheirExpiry) {
  // A subscription that ends in 2 days: its servers show no expiry, its
  // header shows it in the warning colour.
  const int64_t expire = (wallNow().ms / 1000) + 2 * 24 * 3600;
  // In units of 1024³ bytes the numbers are 1.5 used (1610612736) out of 50 (53687091200), which
  // the header line below shows as "1.5 of 50 GB".
  const std::string id = subscribe(
      "/sub", {test::vless("nl.example", "Sub server")},
      {{"profile-title", "Paid"},
       {"subscription-userinfo", "upload=0; download=1610612736; total=53687091200; expire=" +
                                     std::to_string(expire)}});
  // An individual key whose expiry has passed, as an older release stored it.
  std::string stored = *KvStore::instance().getString("saved_profiles");
  auto list = Profile::listFromJson(stored);
  // A copy of the imported server with an id of its own. The empty optionals remove its link to
  // the subscription, which puts it among the individual keys, where an expiry is shown.
  Profile key = list.front().copyWith(
      {.id = std::string("old-key"), .name = std::string("Old key"),
       .expiresAt = std::optional(DateTime{wallNow().ms - 3 * 24 * 3600 * 1000LL}),
       .subscriptionUrl = std::optional<std::string>(),
       .subscriptionId = std::optional<std::string>()});
  list.push_back(key);
  KvStore::instance().setString("saved_profiles", Profile::listToJson(list));
  // The screen must see the edited list, which a new AppState reads from the store. Scope and
  // account refer to the state, so they go before it and return after it.
  scope.reset();
  account.reset();
  state = std::make_unique<AppState>();
  account = std::make_unique<AccountController>(*state, secrets, AccountDesktop{});
  scope = std::make_unique<AppScope>(*state, *account);

  open();
  // row() gives null for a row that is not built, and the checks below use its result directly.
  screen->buildAllRows();
  // Just the protocol: the end of the subscription in two days is left to the group's header.
  EXPECT_EQ(row("Sub server")->subtitleLabel().get_text(), "VLESS");
  EXPECT_EQ(row("Old key")->subtitleLabel().get_text(),
            "VLESS \u00b7 expired " + format::date(*key.expiresAt));
  EXPECT_TRUE(hasClass(row("Old key")->subtitleLabel(), "fg-warning-text"));
  SubscriptionGroup& group = *screen->group(id);
  EXPECT_EQ(group.infoLabel().get_text(),
            format::until(DateTime{expire * 1000}) + " \u00b7 1.5 of 50 GB");
  EXPECT_TRUE(hasClass(group.infoLabel(), "fg-warning-text"));
  EXPECT_TRUE(shows(*screen, "Individual keys"));
  EXPECT_TRUE(shows(*screen, "Swipe a key left to delete it."));
}

TEST_F(ServersScreenTest, AFailedRefreshShowsUnderTheTitle) {
  const std::string id = subscribe("/sub", {test::vless("nl.example", "A")});
  server.on("/sub", [](const zelk::test::ServedRequest&) { return failing(500); });
  // The refresh fails before the screen exists, so the error has to be kept in the state for a
  // later opening to show.
  run(state->refreshSubscription(id));
  open();
  EXPECT_TRUE(screen->group(id)->errorLabel().get_visible());
  // Compares the 15 characters of the fixed beginning; what follows depends on the failure.
  EXPECT_EQ(screen->group(id)->errorLabel().get_text().substr(0, 15), "Update failed: ");
}

TEST_F(ServersScreenTest, CountryRowOnlyForAnAccountKeyThatCanMove) {
  const std::string id = subscribe(
      "/acc", {test::vless("nl.example", "A1"), test::vless("fi.example", "A2")});
  // The first pass opens the screen without the Country row and the second changes the key under
  // the open screen, so the row must also appear by an update.
  for (const bool canMove : {false, true}) {
    AccountKey key;
    key.id = 7;
    key.subscriptionUrl = server.url("/acc");
    key.location = "Netherlands";
    key.country = "\U0001F1F3\U0001F1F1";
    key.canChangeLocation = canMove;
    // Ties the key to the subscription by its id; the group then says "From account" in its
    // header.
    AccountControllerTestAccess::setOnlyKey(*account, id, key);
    account->notifyListeners();
    if (screen == nullptr) open();
    settle();
    SubscriptionGroup& group = *screen->group(id);
    EXPECT_EQ(group.countryRow() != nullptr, canMove);
    EXPECT_EQ(group.infoLabel().get_text(), "From account");
    if (canMove) {
      auto* country = dynamic_cast<HeadRow*>(group.countryRow());
      EXPECT_EQ(country->titleLabel().get_text(), "Country");
      EXPECT_EQ(country->subtitleLabel()->get_text(), "Netherlands");
      EXPECT_TRUE(country->hasChevron());
      // Country first, then Auto.
      EXPECT_EQ(group.list().head().front()->id(), "country");
    }
  }
}

TEST_F(ServersScreenTest, SubscriptionWithoutSupportedServersSaysSo) {
  const std::string id = subscribe("/sub", {test::vless("nl.example", "A")});
  // What is left when a subscription's servers are all gone.
  Subscription sub = state->subscriptions().front();
  // Applies an empty server list, so the subscription stays in the state with nothing in it.
  AppStateTestAccess::applyServers(*state, sub, {}, false);
  state->notifyListeners();
  open();
  KeyedRow* empty = screen->group(id)->emptyRow();
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(shows(*empty, "No supported servers in this subscription"));
  // The row is just a message, so it must not react to a tap like a server does.
  EXPECT_FALSE(empty->tappable());
  EXPECT_EQ(screen->group(id)->autoRow(), nullptr);
}

TEST_F(ServersScreenTest, OneLatencyResultChangesOneRow) {
  std::vector<std::string> links;
  for (int i = 0; i < 40; ++i) links.push_back(test::vless("s" + std::to_string(i) + ".example", "S" + std::to_string(i)));
  subscribe("/big", links);
  open();
  ASSERT_NE(row("S0"), nullptr);
  // The counters keep running, so the checks below use differences from this point.
  const RowStats before = screen->rowStats();
  AppStateTestAccess::latencies(*state)[idOf("S1")] = 42;
  state->notifyListeners();
  state->notifyListeners();  // a burst costs one pass
  settle();
  EXPECT_EQ(screen->rowStats().updated - before.updated, 1u);
  // A new latency must change the existing row in place; building rows again would cost far more
  // on a long list.
  EXPECT_EQ(screen->rowStats().built, before.built);
  EXPECT_EQ(row("S1")->ping().text(), "42 ms");

  // A new selection changes the old and the new row only.
  const RowStats beforePick = screen->rowStats();
  row("S2")->tap();
  settle();
  // The import selected S0, so the pick takes the mark from S0 and gives it to S2; the other 38
  // rows stay untouched.
  EXPECT_EQ(screen->rowStats().updated - beforePick.updated, 2u);
}

TEST_F(ServersScreenTest, RowsLiveOnlyNearTheVisiblePartAndShowTheStateOfNow) {
  std::vector<std::string> links;
  for (int i = 0; i < 200; ++i) links.push_back(test::vless("s" + std::to_string(i) + ".example", "S" + std::to_string(i)));
  const std::string id = subscribe("/big", links);
  open();
  LazyRowList& list = screen->group(id)->list();
  // Kept to compare after scrolling: a changed height would make the scroll position jump as rows
  // come and go.
  const int listHeight = list.get_allocated_height();
  // The far end is not built; the focused row is kept wherever it goes.
  EXPECT_NE(row("S0"), nullptr);
  EXPECT_EQ(row("S199"), nullptr);
  // S20 ends up far outside the visible part; destroying it there would lose the keyboard focus.
  row("S20")->grab_focus();

  auto* scroller = test::findFirst<Gtk::ScrolledWindow>(*screen);
  auto adjustment = scroller->get_vadjustment();
  // GTK limits the value to the upper bound less one page, so this lands at the very end of the
  // list.
  adjustment->set_value(adjustment->get_upper());
  settleRows();
  ASSERT_NE(row("S199"), nullptr);
  // Here 64 is a height in pixels, while the 64 in the checks of builtCount() is a number of rows.
  EXPECT_EQ(row("S199")->get_allocated_height(), 64);
  EXPECT_EQ(row("S0"), nullptr);
  ASSERT_NE(row("S20"), nullptr);
  EXPECT_TRUE(row("S20")->is_focus());
  // A few window heights of rows, not the 200 scrolled past.
  EXPECT_LE(list.builtCount(), 64u);

  // Changes to rows that are not built touch nothing now; the rows built
  // again on the way back show them.
  Profile first;
  // Takes the profile from the state, because S0 has no row at this point.
  for (const Profile& p : state->profiles()) {
    if (p.name == "S0") first = p;
  }
  AppStateTestAccess::setSelected(*state, first);
  AppStateTestAccess::latencies(*state)[idOf("S1")] = 42;
  state->notifyListeners();
  settle();
  adjustment->set_value(0);
  settleRows();
  ASSERT_NE(row("S0"), nullptr);
  EXPECT_TRUE(row("S0")->showsCheck());
  EXPECT_EQ(row("S1")->ping().text(), "42 ms");
  // Scrolling back must release the far end again; otherwise rows would pile up with every trip
  // through the list.
  EXPECT_EQ(row("S199"), nullptr);
  EXPECT_LE(list.builtCount(), 64u);
  // Placeholders stand for the rows let go at the same height.
  EXPECT_EQ(list.get_allocated_height(), listHeight);
  EXPECT_NE(screen->group(id)->autoRow(), nullptr);
  EXPECT_TRUE(row("S1")->divider());

  // A refresh that brings a new server first makes the rows anew: still
  // only those near the visible part.
  links.insert(links.begin(), test::vless("new.example", "New"));
  // Replaces the reply at the same path, so the refresh finds 201 servers, with the new one
  // pushing the others down by one.
  serve("/big", links);
  const size_t builtBefore = screen->rowStats().built;
  run(state->refreshSubscription(id));
  settleRows();
  ASSERT_NE(row("New"), nullptr);
  // Limits the rows built during the refresh, not just those left after it: making all 201 and
  // dropping most of them would fail here.
  EXPECT_LE(screen->rowStats().built - builtBefore, 64u);
  EXPECT_LE(list.builtCount(), 64u);
}

TEST_F(ServersScreenTest, DeletingAKeyAsksFirst) {
  // Imported directly and not through a subscription, which is what gives these rows the delete
  // gesture.
  importKey(test::vless("a.example", "Alpha"));
  importKey(test::vless("b.example", "Beta"));
  open();
  ServerRow* beta = row("Beta");
  ASSERT_NE(beta, nullptr);

  // Cancel keeps it and slides the row back.
  sendKey(*beta, GDK_KEY_Delete);
  runFor(250ms);
  settle();
  ASSERT_EQ(host().modalCount(), 1u);
  EXPECT_TRUE(shows(host(), "Delete key?"));
  EXPECT_TRUE(shows(host(), "\u201cBeta\u201d will be removed from this device."));
  answerDialog("Cancel");
  runFor(250ms);
  settle();
  EXPECT_EQ(state->profiles().size(), 2u);
  // A row left shifted after Cancel would start the next swipe from the wrong place.
  EXPECT_EQ(row("Beta")->swipeOffset(), 0);

  // A swipe past 40 % of the width, then Delete.
  beta = row("Beta");
  const int width = beta->get_allocated_width();
  GdkEventButton down{};
  down.type = GDK_BUTTON_PRESS;
  down.button = 1;
  // With a row 400 wide the press is at 390 and the move goes to 160, a travel of -230, which is
  // past the -200 checked below. The 10 pixels keep the press inside the row.
  down.x_root = width - 10;
  down.window = beta->get_window()->gobj();
  gtk_widget_event(GTK_WIDGET(beta->gobj()), reinterpret_cast<GdkEvent*>(&down));
  GdkEventMotion move{};
  move.type = GDK_MOTION_NOTIFY;
  move.x_root = width * 0.4;
  // A real drag reports the held button in the state of its motion events, so the made-up event
  // does the same.
  move.state = GDK_BUTTON1_MASK;
  move.window = down.window;
  gtk_widget_event(GTK_WIDGET(beta->gobj()), reinterpret_cast<GdkEvent*>(&move));
  EXPECT_LT(beta->swipeOffset(), -width * 0.5);
  // Copies the press, so the release has the same button and window and belongs to the same
  // gesture.
  GdkEventButton up = down;
  up.type = GDK_BUTTON_RELEASE;
  up.x_root = width * 0.4;
  gtk_widget_event(GTK_WIDGET(beta->gobj()), reinterpret_cast<GdkEvent*>(&up));
  EXPECT_EQ(done, 0);  // a swipe is not a pick
  runFor(250ms);
  settle();
  test::ServersUiTest::screenshot("servers-delete-dialog");
  // Clicks the button directly, since answerDialog() would settle and the snack bar could be gone
  // before snack() reads it.
  test::buttonNamed(host(), "Delete")->button().clicked();
  EXPECT_EQ(snack(), "Deleted: Beta");
  EXPECT_EQ(state->profiles().size(), 1u);
  // The state has already dropped the key; this gives the screen time to drop its row as well.
  runFor(350ms);
  settle();
  EXPECT_EQ(row("Beta"), nullptr);
  EXPECT_NE(row("Alpha"), nullptr);
}

TEST_F(ServersScreenTest, TheRowsOfSubscriptionsHaveNoDeleteGesture) {
  subscribe("/sub", {test::vless("nl.example", "First"), test::vless("fi.example", "Second")});
  open();
  sendKey(*row("Second"), GDK_KEY_Delete);
  // The same wait after which an individual key shows its dialog, so finding none here means that
  // the key press was ignored.
  runFor(250ms);
  settle();
  EXPECT_EQ(host().modalCount(), 0u);
}

TEST_F(ServersScreenTest, CheckPingIsBusyWhileProbing) {
  // The loopback address keeps the probe on this machine.
  importKey(test::vless("127.0.0.1", "Local"));
  open();
  screen->pingButton().button().clicked();
  // Brings the screen up to date without turning the loop, so the probe cannot end before the busy
  // state is checked.
  screen->refreshNow();
  EXPECT_TRUE(screen->pingButton().props().loading);
  EXPECT_TRUE(row("Local")->ping().showsSpinner());
  runFor(10s);
  settle();
  EXPECT_FALSE(screen->pingButton().props().loading);
  EXPECT_FALSE(row("Local")->ping().showsSpinner());
}

TEST_F(ServersScreenTest, MoreButtonOpensTheSubscriptionSheet) {
  const std::string id = subscribe("/sub", {test::vless("nl.example", "A")},
                                   {{"profile-title", "Provider"}});
  open();
  // moreButton() is declared with a more general type here, and the inner button that takes the
  // click is reached through AppButton.
  static_cast<AppButton&>(screen->group(id)->moreButton()).button().clicked();
  settle();
  ASSERT_EQ(host().modalCount(), 1u);
  EXPECT_TRUE(shows(host(), "Refresh server list"));
}

}  // namespace
}  // namespace zelk::ui
