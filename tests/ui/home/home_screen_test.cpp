// test-links: zelk_ui
// The home screen, the connection hero with its power button and the wide
// page, over a real AppState with the engine double and virtual time.
#include "ui/features/home/home_screen.hpp"

#include <gtk/gtk.h>
#include <gtkmm/button.h>

#include "core/net/http_client.hpp"
#include "support/app_state_test_access.hpp"
#include "support/http_server.hpp"
#include "ui/components/app_button.hpp"
#include "ui/components/cards.hpp"
#include "ui/features/home/connection_hero.hpp"
#include "ui/features/home/power_button.hpp"
#include "ui/features/home/vpn_page.hpp"
#include "../scope_fixture.hpp"

namespace zelk::ui {
namespace {

using namespace std::chrono_literals;
using test::shows;
using zelk::test::Reply;
using zelk::test::ServedRequest;

// The fixed parts are the same for each key, so tests tell servers apart by host and name.
std::string vless(const std::string& host, const std::string& name) {
  return "vless://b831381d-6324-4d53-ad4f-8cda48b30811@" + host + ":443?security=tls#" + name;
}

// Turns the desktop's animation setting off for as long as it lives.
struct ReducedMotion {
  // Declared at the top of a test, it acts before the screen is built and is undone after the test
  // body ends, even when an assertion leaves early. The destructor switches animations on without
  // looking at the earlier value.
  ReducedMotion() { set(FALSE); }
  ~ReducedMotion() { set(TRUE); }
  // Static, so that a test can flip the setting halfway while its guard still restores it at the
  // end. The closing nullptr ends the variable argument list.
  static void set(gboolean on) {
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", on, nullptr);
  }
};

// Fixture with a home screen over the real state. A test prepares the servers, builds the screen
// with home(), and then acts through press(), connect() or setConnecting(), which run the work
// that is due before they return.
class HomeTest : public test::ScopeUiTest {
 protected:
  void SetUp() override {
    ScopeUiTest::SetUp();
    state->setHttpClient(&client);
    // The reply is put together from the members at the time of the request, so a test can set
    // body and headers after SetUp() as long as it does so before the import.
    server.on("/sub", [this](const ServedRequest&) {
      Reply reply;
      reply.body = subscriptionBody;
      reply.headers = subscriptionHeaders;
      return reply;
    });
  }

  // Builds the screen into the host's page, which owns it, and lets it settle. The reference is
  // valid until the window is deleted. The callback counts requests for the servers list in place
  // of opening one.
  HomeScreen& home() {
    host();
    auto* screen = Gtk::make_managed<HomeScreen>(*scope, [this] { ++serversOpened; });
    _page->pack_start(*screen, Gtk::PACK_EXPAND_WIDGET);
    _page->show_all();
    settle();
    return *screen;
  }

  // A subscription of two servers whose server sends `userinfo`.
  void importSubscription(const std::string& userinfo = "") {
    subscriptionBody = vless("de.example", "Berlin") + "\n" + vless("nl.example", "Amsterdam");
    subscriptionHeaders = {{"profile-title", "Main"}};
    // An empty argument sends no header at all, which leaves the subscription without an expiry or
    // a traffic limit.
    if (!userinfo.empty()) subscriptionHeaders.add("subscription-userinfo", userinfo);
    // A failed ASSERT in a helper ends just the helper; the calling test goes on, with the failure
    // recorded.
    ASSERT_TRUE(run(state->importSubscription(server.url("/sub"))).ok);
  }

  // Runs what is ready without letting virtual time jump (settle() would
  // jump to the next animation frame or the snack bar's end).
  void pump() { runFor(0ms); }

  // Emits the click signal itself, without a pointer event, so the check for the circle is not
  // involved. The test that needs it sends real button events.
  void press(ConnectionHero& hero) {
    hero.powerButton().disc().clicked();
    pump();
  }

  // The core starts 100 ms after it is asked to.
  void connect(ConnectionHero& hero) {
    press(hero);
    runFor(200ms);
    // Twice the core's start delay has passed here, so a status other than connected means that
    // the press did not work.
    ASSERT_EQ(state->status(), ConnectionStatus::connected);
  }

  // Forces the status without asking the engine, which lets a test stay in this state as long as
  // it likes and leaves engine.calls empty. The listeners are notified by hand so that the hero
  // picks it up.
  void setConnecting() {
    AppStateTestAccess::setStatus(*state, ConnectionStatus::connecting);
    state->notifyListeners();
    pump();
  }

  HttpClient client{HttpClientOptions{.proxy = "DIRECT"}};
  zelk::test::LocalHttpServer server;
  std::string subscriptionBody;
  HttpHeaders subscriptionHeaders;
  // Raised by the callback that home() gives to the screen.
  int serversOpened = 0;
};

TEST_F(HomeTest, WithoutServersTheButtonAndTheFirstActionOpenTheAddSheet) {
  HomeScreen& screen = home();
  ConnectionHero& hero = screen.hero();
  EXPECT_EQ(hero.powerButton().state(), PowerState::empty);
  EXPECT_EQ(hero.title(), "Add a server");
  EXPECT_EQ(hero.subtitle(),
            "Scan a QR code or paste a key from your account – then it's one tap.");
  EXPECT_EQ(hero.powerButton().disc().get_accessible()->get_name(), "Add server");
  ASSERT_NE(screen.addServerButton(), nullptr);
  ASSERT_NE(screen.buyKeyButton(), nullptr);
  EXPECT_EQ(screen.summaryCard(), nullptr);
  EXPECT_TRUE(screen.addServerButton()->props().glow);
  EXPECT_TRUE(shows(screen, "Buy a key"));
  EXPECT_EQ(screen.accountButton().button().get_tooltip_text(), "Account");
  EXPECT_EQ(screen.accountButton().button().get_accessible()->get_name(), "Account");

  // The large button and the action below it are two ways to the same sheet. It is closed in
  // between, so a count of 1 after the second press proves that this press opened it.
  press(hero);
  EXPECT_EQ(host().modalCount(), 1u);
  host().closeTop();
  pump();

  screen.addServerButton()->button().clicked();
  pump();
  EXPECT_EQ(host().modalCount(), 1u);
  // Neither way may reach the engine while there is no server to connect to.
  EXPECT_TRUE(engine.calls.empty());

  // The first server replaces the two actions by the server's card.
  host().closeTop();
  // The screen is already on display here, so this checks that it rebuilds its lower part by
  // itself. The hero stays the same object, and its reference from above remains in use.
  importKey(vless("de.example", "Berlin"));
  pump();
  EXPECT_EQ(screen.addServerButton(), nullptr);
  ASSERT_NE(screen.summaryCard(), nullptr);
  EXPECT_TRUE(shows(*screen.summaryCard(), "Berlin"));
  EXPECT_TRUE(shows(*screen.summaryCard(), "VLESS"));
  EXPECT_EQ(hero.powerButton().state(), PowerState::off);
  EXPECT_EQ(hero.powerButton().disc().get_accessible()->get_name(), "Connect VPN");
}

TEST_F(HomeTest, WithServersButNoneChosenThePressOpensTheServersList) {
  importKey(vless("de.example", "Berlin"));
  // Importing a key also selects it, as the tests that connect straight after an import show, so
  // the choice has to be cleared by hand.
  AppStateTestAccess::setSelected(*state, std::nullopt);
  HomeScreen& screen = home();
  EXPECT_EQ(screen.hero().title(), "Not connected");
  EXPECT_EQ(screen.hero().subtitle(), "Tap the zizi to connect");
  ASSERT_NE(screen.summaryCard(), nullptr);
  EXPECT_TRUE(shows(*screen.summaryCard(), "Choose a server"));
  EXPECT_TRUE(shows(*screen.summaryCard(), "Tap to open the list"));

  press(screen.hero());
  EXPECT_EQ(serversOpened, 1);
  EXPECT_TRUE(engine.calls.empty());
  EXPECT_EQ(host().modalCount(), 0u);

  // The card leads to the same callback as the power button, hence the second count.
  screen.summaryCard()->tap();
  EXPECT_EQ(serversOpened, 2);
}

TEST_F(HomeTest, APressWhileConnectingDoesNothing) {
  importKey(vless("de.example", "Berlin"));
  HomeScreen& screen = home();
  setConnecting();
  EXPECT_EQ(screen.hero().title(), "Connecting…");
  EXPECT_EQ(screen.hero().subtitle(), "Establishing a secure connection");
  EXPECT_EQ(screen.hero().powerButton().disc().get_accessible()->get_name(), "Connecting");
  press(screen.hero());
  // Ten times the core's start delay, so a start that was merely late would be noticed as well.
  runFor(1s);
  EXPECT_TRUE(engine.calls.empty());
  EXPECT_EQ(serversOpened, 0);
  EXPECT_EQ(host().modalCount(), 0u);
  EXPECT_EQ(host().snackBarText(), "");
}

TEST_F(HomeTest, ConnectingThroughTheButtonShowsProtectedWithTheClockAndRates) {
  importKey(vless("de.example", "Berlin"));
  HomeScreen& screen = home();
  LiveConnectionHero& hero = screen.hero();
  // Kept to compare addresses later: a rebuilt card would be another object.
  AppCard* card = screen.summaryCard();
  connect(hero);
  EXPECT_EQ(hero.title(), "Protected");
  EXPECT_TRUE(hero.protectedDotShown());
  EXPECT_EQ(hero.subtitle(), "");
  EXPECT_EQ(hero.clockText(), "00:00:00");  // no detail on the home screen
  EXPECT_EQ(hero.powerButton().disc().get_accessible()->get_name(), "Disconnect VPN");

  runFor(3s);
  EXPECT_EQ(hero.clockText(), "00:00:03");
  // Rates are shown in bits: 128 * 1024 bytes are 1048576 bits and read as 1.0 Mbps, 64 * 1024
  // bytes are 524288 bits and read as 0.5 Mbps.
  madeEngine->traffic(VpnTraffic{.up = 64 * 1024, .down = 128 * 1024});
  runFor(0ms);
  EXPECT_EQ(hero.downRate(), "1.0 Mbps");
  EXPECT_EQ(hero.upRate(), "0.5 Mbps");
  EXPECT_EQ(card, screen.summaryCard()) << "the ticking clock rebuilds nothing below the hero";

  // The arrows are announced by what they stand for.
  EXPECT_TRUE(shows(hero, "Mbps"));
  // The same button ends the connection, since what a press does depends on the status at that
  // moment.
  press(hero);
  runFor(100ms);
  EXPECT_EQ(state->status(), ConnectionStatus::disconnected);
  EXPECT_EQ(hero.title(), "Not connected");
  EXPECT_EQ(engine.calls.back(), "stop");
}

TEST_F(HomeTest, AFailedConnectIsShownInASnackBar) {
  importKey(vless("de.example", "Berlin"));
  // Must be set before the press, as the engine double reports it when it is asked to start.
  engine.startError = "xray not found. Reinstall Dovo VUR.";
  HomeScreen& screen = home();
  press(screen.hero());
  runFor(200ms);
  EXPECT_EQ(host().snackBarText(),
            "Connection error: Exception: xray not found. Reinstall Dovo VUR.");
  // Together with the 200 ms above this is 4.2 seconds after the press, by which time the bar has
  // gone by itself.
  runFor(4s);
  EXPECT_EQ(host().snackBarText(), "");
}

TEST_F(HomeTest, TheArcTurnsWhileConnectingAndTheHaloBreathesWhileProtected) {
  importKey(vless("de.example", "Berlin"));
  HomeScreen& screen = home();
  PowerButton& button = screen.hero().powerButton();
  runFor(300ms);
  EXPECT_FALSE(button.animating()) << "nothing runs while off";

  setConnecting();
  EXPECT_TRUE(button.arcTurning());
  // Half a turn after 550 ms means 1100 ms for a full one. The tolerance allows for the frame on
  // which the last step fell.
  runFor(550ms);
  EXPECT_NEAR(button.arcTurn(), 0.5, 0.02);

  AppStateTestAccess::setStatus(*state, ConnectionStatus::connected);
  state->notifyListeners();
  pump();
  EXPECT_FALSE(button.arcTurning());
  EXPECT_DOUBLE_EQ(button.haloOpacity(), 1.0);
  // The halo sinks from 1.0 to 0.55 in 1200 ms and is back after another 1200, so a full breath
  // takes 2400 ms.
  runFor(1200ms);
  EXPECT_NEAR(button.haloOpacity(), 0.55, 0.01);
  runFor(1200ms);
  EXPECT_NEAR(button.haloOpacity(), 1.0, 0.01);

  // Off screen nothing is stepped.
  _page->hide();
  // The status is still connected here, so it is the hidden page alone that stops the animation.
  pump();
  EXPECT_FALSE(button.animating());
}

TEST_F(HomeTest, WithReducedMotionTheArcStandsAndTheHaloStaysFull) {
  // Comes first so that the button is built with animations already off.
  ReducedMotion reduced;
  importKey(vless("de.example", "Berlin"));
  HomeScreen& screen = home();
  PowerButton& button = screen.hero().powerButton();
  setConnecting();
  runFor(550ms);
  EXPECT_FALSE(button.arcTurning());
  EXPECT_EQ(button.arcTurn(), 0.0);
  EXPECT_FALSE(button.animating());

  AppStateTestAccess::setStatus(*state, ConnectionStatus::connected);
  state->notifyListeners();
  pump();
  runFor(600ms);
  EXPECT_EQ(button.haloOpacity(), 1.0);
  EXPECT_FALSE(button.animating());

  // Turning animations back on starts the breathing at once.
  ReducedMotion::set(TRUE);
  pump();
  EXPECT_TRUE(button.animating());
  // The breath starts from full at the moment of the switch, so the lowest point again comes 1200
  // ms later.
  runFor(1200ms);
  EXPECT_NEAR(button.haloOpacity(), 0.55, 0.01);
  ReducedMotion::set(FALSE);
}

TEST_F(HomeTest, APressShrinksTheDiscAndOnlyTheCircleTakesPresses) {
  importKey(vless("de.example", "Berlin"));
  // The second click below is a complete one inside the circle. With no server chosen it asks for
  // the servers list, so no connection starts and changes the button during the test.
  AppStateTestAccess::setSelected(*state, std::nullopt);
  HomeScreen& screen = home();
  PowerButton& button = screen.hero().powerButton();
  Gtk::Button& disc = button.disc();
  // Hands a button event straight to the disc, so the real pointer plays no part. The event lives
  // on the stack and is not freed by GDK, hence the window pointer is borrowed without a
  // reference.
  const auto click = [&](double x, double y, GdkEventType type) {
    GdkEventButton event{};
    event.type = type;
    event.window = disc.get_window()->gobj();
    event.button = 1;
    event.x = x;
    event.y = y;
    event.send_event = TRUE;
    gtk_widget_event(GTK_WIDGET(disc.gobj()), reinterpret_cast<GdkEvent*>(&event));
  };
  const Gtk::Allocation a = disc.get_allocation();
  // Event coordinates are relative to the button's input window (its allocation).
  click(4, 4, GDK_BUTTON_PRESS);  // a corner, outside the circle
  // A corner lies outside the circle: in a square of 200, for example, the point (4, 4) is about
  // 136 from the centre while the radius is 100. The wait would let a wrongly started shrink
  // become visible.
  runFor(200ms);
  EXPECT_EQ(button.pressScale(), 1.0);
  click(4, 4, GDK_BUTTON_RELEASE);

  click(a.get_width() / 2.0, a.get_height() / 2.0, GDK_BUTTON_PRESS);
  // Long enough for the shrinking to finish, so the end value can be compared exactly.
  runFor(200ms);
  EXPECT_DOUBLE_EQ(button.pressScale(), 0.97);
  click(a.get_width() / 2.0, a.get_height() / 2.0, GDK_BUTTON_RELEASE);
  runFor(200ms);
  EXPECT_DOUBLE_EQ(button.pressScale(), 1.0);
  (void)a;
}

TEST_F(HomeTest, AutoInASubscriptionShowsTheBestAnsweringServer) {
  importSubscription();
  const std::string id = state->subscriptions().front().id;
  run(state->selectAuto(id));
  const auto servers = state->profilesOf(id);
  // A probe that failed is stored as -1. With both servers at -1, Auto has no best latency to
  // show.
  for (const Profile& p : servers) AppStateTestAccess::latencies(*state)[p.id] = -1;
  HomeScreen& screen = home();
  AppCard* card = screen.summaryCard();
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(shows(*card, "Auto"));
  EXPECT_TRUE(shows(*card, "Best of 2 · Main"));
  EXPECT_FALSE(shows(*card, "no response")) << "failed probes give no latency";

  state->notifyListeners();
  // An equal address shows that the card was kept, which matters because listeners are notified
  // far more often than the card's content changes.
  EXPECT_EQ(card, screen.summaryCard()) << "nothing changed, nothing rebuilt";

  AppStateTestAccess::latencies(*state)[servers[1].id] = 180;
  state->notifyListeners();
  // Fetched again, because the changed latency rebuilds the card and the old pointer must not be
  // used any more.
  card = screen.summaryCard();
  EXPECT_TRUE(shows(*card, "180 ms"));

  // A pinned server of the subscription shows its own name and latency.
  run(state->switchToProfile(servers[0]));
  pump();
  card = screen.summaryCard();
  EXPECT_TRUE(shows(*card, "VLESS · Main"));
  EXPECT_TRUE(shows(*card, "no response"));
}

// 2025-01-15 12:00:00 UTC, where the fake clock starts, in Unix seconds.
constexpr int64_t kStart = 1736942400;

TEST_F(HomeTest, TheBannerShowsWithinSeventyTwoHours) {
  struct Case {
    int64_t secondsLeft;
    const char* banner;  // empty: the info line
    const char* line;
  };
  // The limit itself is outside: exactly 72 hours still give the plain line. One minute less is 2
  // days, 23 hours and 59 minutes, and the text counts just the full days. At -60 the expiry is a
  // minute past.
  const Case cases[] = {
      {72 * 3600, "", "Until Jan 19, 2025 · 1.5 of 10 GB"},
      {71 * 3600 + 59 * 60, "Subscription ends in 2 days", ""},
      {-60, "Subscription has ended", ""},
  };
  // The expiry sits 100 hours after the start; the clock is moved to it.
  const int64_t expiry = kStart + 100 * 3600;
  // 100 hours after January 15, 12:00 is January 19, 16:00, which gives the date in the first
  // case. The used 1.5 GB are the sum of upload and download.
  importSubscription("upload=536870912; download=1073741824; total=10737418240; expire=" +
                     std::to_string(expiry));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secondsLeft);
    const int64_t nowMs = (expiry - c.secondsLeft) * 1000;
    // Time can only be moved forward, so the cases must stay sorted from the most time left to the
    // least. They fall 28 hours, 28 hours and 1 minute, and 100 hours and 1 minute after the
    // start.
    runFor(std::chrono::milliseconds(nowMs - Scheduler::current().now().ms));
    ASSERT_EQ(Scheduler::current().now().ms, nowMs);
    // The screen has to be built at the new time. Deleting the window takes the old screen with
    // it, and clearing the pointers makes home() start from a new host.
    delete _window;
    _window = nullptr;
    _host = nullptr;
    HomeScreen& screen = home();
    Gtk::Widget* line = screen.subscriptionLine();
    ASSERT_NE(line, nullptr);
    const bool banner = std::string(c.banner) != "";
    // Both variants come through the same accessor, so the type of the widget tells the banner
    // from the plain line.
    EXPECT_EQ(dynamic_cast<AlertBanner*>(line) != nullptr, banner);
    EXPECT_TRUE(shows(*line, banner ? c.banner : c.line));
    EXPECT_TRUE(shows(*line, "Renew"));
  }
}

TEST_F(HomeTest, NothingUnderTheCardWithoutExpiryOrTraffic) {
  importKey(vless("de.example", "Berlin"));
  HomeScreen& screen = home();
  ASSERT_NE(screen.summaryCard(), nullptr);
  // A single key belongs to no subscription, and the accessor then gives null, not an empty
  // widget.
  EXPECT_EQ(screen.subscriptionLine(), nullptr);
}

TEST_F(HomeTest, TextsFollowTheLanguageInPlace) {
  importKey(vless("de.example", "Berlin"));
  HomeScreen& screen = home();
  ConnectionHero& hero = screen.hero();
  // Changed after the screen is built, and the references taken before are used below, so the
  // texts must be replaced inside the existing widgets.
  L10n::instance().setLanguage(AppLanguage::ru);
  pump();
  EXPECT_EQ(hero.title(), "Не подключено");
  EXPECT_EQ(hero.subtitle(), "Нажмите на киво, чтобы подключиться");
  EXPECT_EQ(hero.powerButton().disc().get_accessible()->get_name(), "Подключить VPN");
  EXPECT_EQ(screen.accountButton().button().get_tooltip_text(), "Личный кабинет");
  connect(hero);
  madeEngine->traffic(VpnTraffic{.up = 0, .down = 128 * 1024});
  runFor(0ms);
  EXPECT_EQ(hero.title(), "Защищено");
  // The same 128 * 1024 bytes as in the English test, now with a decimal comma and the Russian
  // unit.
  EXPECT_EQ(hero.downRate(), "1,0 Мбит/с");
}

// Adds the wide page to the fixture. Its layout depends on the real width of the window, so
// building a page here includes waiting for that width.
class VpnPageTest : public HomeTest {
 protected:
  VpnPage& page(int width) {
    host();
    _window->resize(width, 800);
    // An empty box of fixed minimum size takes the place of the servers panel, as the layout needs
    // just its dimensions.
    auto* panel = Gtk::make_managed<Gtk::Box>();
    panel->set_size_request(300, 200);
    auto* made = Gtk::make_managed<VpnPage>(*scope, *panel);
    _page->pack_start(*made, Gtk::PACK_EXPAND_WIDGET);
    _page->show_all();
    waitForWidth(*made, width);
    return *made;
  }
  void waitForWidth(Gtk::Widget& widget, int width) {
    // The window gets its size from the X server in real time, which virtual time cannot hurry.
    // The loop handles waiting events and sleeps 1 ms when there are none, at most 200 times,
    // after which the check below reports the width that was reached.
    for (int i = 0; i < 200 && widget.get_allocated_width() != width; ++i) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    pump();
    ASSERT_EQ(widget.get_allocated_width(), width);
  }
};

TEST_F(VpnPageTest, TheDetailNamesTheServerOrAuto) {
  importSubscription();
  VpnPage& made = page(1048);
  LiveConnectionHero& hero = made.hero();
  EXPECT_EQ(hero.props().buttonSize, 200);
  EXPECT_EQ(hero.props().titleSize, 28);
  connect(hero);
  EXPECT_EQ(hero.clockText(), "00:00:00 · Berlin");

  // The choice changes while connected. The text after the clock follows, and the clock goes on
  // from where it was instead of starting anew.
  run(state->selectAuto(state->subscriptions().front().id));
  pump();
  EXPECT_EQ(hero.clockText(), "00:00:00 · via “Auto”");
  runFor(2s);
  EXPECT_EQ(hero.clockText(), "00:00:02 · via “Auto”");
}

TEST_F(VpnPageTest, WithoutAChosenServerThePressAsksForOneFromTheList) {
  importKey(vless("de.example", "Berlin"));
  AppStateTestAccess::setSelected(*state, std::nullopt);
  VpnPage& made = page(1048);
  press(made.hero());
  // The home screen opens the servers list in this case. Here the list is already beside the hero,
  // so a hint is enough.
  EXPECT_EQ(host().snackBarText(), "Choose a server from the list on the right");
  EXPECT_TRUE(engine.calls.empty());
}

TEST_F(VpnPageTest, ThePanelSitsBesideTheHeroFrom820PixelsOn) {
  // The page keeps 32 px on each side of its layout.
  struct Case {
    int pageWidth;
    bool sideBySide;
  };
  // The limit of 820 applies to the layout without its margins, so the page must be 820 + 2 * 32 =
  // 884 wide to reach it. At 883 the layout has 819 and the panel leaves the hero's side.
  for (const Case c : {Case{820 + 64, true}, Case{819 + 64, false}, Case{1048, true}}) {
    SCOPED_TRACE(c.pageWidth);
    delete _window;
    _window = nullptr;
    _host = nullptr;
    // Each case gets a new window, so the result belongs to this width alone and not to a resize
    // from the one before.
    VpnPage& made = page(c.pageWidth);
    EXPECT_EQ(made.sideBySide(), c.sideBySide);
  }
}

}  // namespace
}  // namespace zelk::ui
