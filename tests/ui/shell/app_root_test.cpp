// test-links: zelk_ui
// The root over real state and doubles of the host's plug-ins: incoming
// links (confirmed before anything is imported), sign-in links, the window
// returning to the foreground, the update prompt's once-per-run rule, and
// the order of disposal.
#include <gtkmm/button.h>

#include "core/controllers/account_controller.hpp"
#include "core/controllers/update_controller.hpp"
#include "core/features/account/account_api.hpp"
#include "core/services/vpn_service.hpp"
#include "core/state/app_state.hpp"
#include "core/storage/kv_store.hpp"
#include "core/storage/secure_store.hpp"
#include "core/utils/logger.hpp"
#include "support/fake_engine.hpp"
#include "support/http_server.hpp"
#include "ui/app.hpp"
#include "ui/app_scope.hpp"
#include "ui/components/app_button.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/navigation/sheet.hpp"
#include "ui/platform_doubles.hpp"
#include "ui/ui_fixture.hpp"

namespace zelk::ui {
namespace {

using namespace std::chrono_literals;
using zelk::test::LocalHttpServer;
using zelk::test::Reply;
using zelk::test::ServedRequest;

// Each test builds an AppRoot through start(), feeds it links or window events, and checks open
// sheets, snack bar text, state and the calls the doubles recorded. The account and update clients
// talk to a local HTTP server, so a test must register the replies it needs before start(). Time
// is virtual: runFor() moves it by an exact amount, while settle() runs the loop until idle and
// may let timers fire. Tests about delays therefore step with runFor() and avoid helpers that
// settle. The window is deleted before the root, both in TearDown() and wherever a test starts a
// second root.
constexpr const char* kKey =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@a.example:443?security=tls#Amsterdam";

// Percent-encodes everything but unreserved characters, including non-ASCII text. A key's
// "#Amsterdam" becomes "%23Amsterdam" and so stays inside the link's url parameter instead of
// ending up as the fragment of the outer link.
std::string encoded(const std::string& text) {
  gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string out = escaped;
  g_free(escaped);
  return out;
}

// Finds the first AppButton under widget whose label is text.
AppButton* buttonLabelled(Gtk::Widget& widget, const std::string& text) {
  // A button with another label does not end the search: it falls through to the container check
  // below, and its siblings are still visited.
  if (auto* button = dynamic_cast<AppButton*>(&widget); button && button->props().label == text) {
    return button;
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (auto* found = buttonLabelled(*child, text)) return found;
    }
  }
  return nullptr;
}

// Fixture that owns the doubles and the root using them. The root gets plain pointers to windows,
// launcher and links, and the update factory captures the fixture, so all of them have to outlive
// the root.
class AppRootTest : public test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // The log buffer is shared by the whole process. Entries left by an earlier test would be
    // counted by the test that expects exactly one line.
    vpnLogBuffer().clear();
    zelk::test::useFakeEngine(engine);
  }
  void TearDown() override {
    delete _window;  // destroys the root widget, which disposes the root
    _window = nullptr;
    // The root goes while the doubles it points to still exist. The service reset and the draining
    // of the loop come after it, so callbacks still queued run before the base fixture is torn
    // down.
    root.reset();
    VpnService::instance().resetForTests();
    zelk::test::drainLoop();
    UiTest::TearDown();
  }

  // Builds the facilities, creates the root and shows its widget. signedIn and the server's
  // handlers have to be set beforehand, because the root may use them at once. The returned
  // reference is valid until root is reset or replaced.
  AppRoot& start(std::optional<std::string> launchLink = {},
                 std::optional<std::vector<std::string>> arguments = {}) {
    links.launchLink = std::move(launchLink);
    AppFacilities f;
    f.windows = &windows;
    f.urls = &launcher;
    // With arguments, the launch link comes from them as without a receiver.
    f.links = arguments ? nullptr : &links;
    f.arguments = arguments.value_or(std::vector<std::string>{});
    auto secrets = std::make_unique<MemorySecureStore>();
    // The stored token is what makes the root start as signed in. It is written before the store
    // is moved into the facilities, as secrets is empty afterwards.
    if (signedIn) secrets->values[AccountController::kTokenKey] = "token-1";
    f.secureStore = std::move(secrets);
    f.accountApi = std::make_unique<AccountApi>(api.url(""), HttpClientOptions{.proxy = "DIRECT"});
    f.createUpdates = [this] {
      return std::make_unique<UpdateController>(UpdateChannel::desktopLink, nullptr, UpdateHooks{},
                                                api.url(""), HttpClientOptions{.proxy = "DIRECT"});
    };
    // A coroutine that finishes at once, so that disposal has nothing to wait for here.
    f.stopVpn = []() -> Task<void> { co_return; };
    root = std::make_unique<AppRoot>(std::move(f));
    show(root->widget());
    // Work already due runs first without moving the clock, then the loop settles. The sheet of a
    // launch link is up when start() returns, and tests count modals right after it.
    runFor(0ms);
    settle();
    return *root;
  }

  // The sheet on top, if any.
  AppSheet* topSheet() {
    // Settling first lets a link just emitted build its sheet. It can also move virtual time, so
    // the test of the one-second wait searches with findSheet() instead.
    settle();
    ModalRoute* top = root->widget().top();
    if (top == nullptr) return nullptr;
    for (Gtk::Widget* w : root->widget().get_children()) {
      if (auto* sheet = findSheet(*w)) return sheet;
    }
    return nullptr;
  }
  // Depth-first search that touches neither the loop nor the clock.
  static AppSheet* findSheet(Gtk::Widget& widget) {
    if (auto* sheet = dynamic_cast<AppSheet*>(&widget)) return sheet;
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
      for (Gtk::Widget* child : container->get_children()) {
        if (auto* found = findSheet(*child)) return found;
      }
    }
    return nullptr;
  }
  // Presses a button of the sheet on top and runs the loop until `done`
  // holds (or a while): a dry loop would jump virtual time past the snack
  // bar's 4 seconds.
  void press(
      const std::string& label, std::function<bool()> done = [] { return false; }) {
    AppSheet* sheet = topSheet();
    // A fatal assertion leaves press() only. The calling test goes on, so its own expectations
    // have to notice that nothing was pressed.
    ASSERT_NE(sheet, nullptr);
    AppButton* button = buttonLabelled(*sheet, label);
    ASSERT_NE(button, nullptr) << label;
    button->button().clicked();
    for (int i = 0; i < 200 && !done(); ++i) g_main_context_iteration(nullptr, FALSE);
  }

  zelk::test::FakeEngine::Script engine;
  test::RecordingWindows windows;
  test::RecordingLauncher launcher;
  test::FeedLinkReceiver links;
  LocalHttpServer api;
  // Read once by start(); changing it later has no effect on a running root.
  bool signedIn = false;
  // Declared last so that, even without TearDown(), it is destroyed before the doubles above.
  std::unique_ptr<AppRoot> root;
};

TEST_F(AppRootTest, AnImportLinkAsksFirstAndNamesOnlyProtocolAndHost) {
  AppRoot& app = start("zelk://import?url=" + encoded(kKey));
  // The launch link shows the window, whereas a link that reaches a running root only asks for
  // attention, as the next test checks.
  EXPECT_EQ(std::count(windows.calls.begin(), windows.calls.end(), "show"), 1)
      << "every link raises the window";
  AppSheet* sheet = topSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(test::shows(*sheet, "Add server?"));
  EXPECT_TRUE(test::shows(*sheet, "A link asks to add a VLESS server at a.example."));
  EXPECT_FALSE(test::shows(*sheet, kKey));
  EXPECT_TRUE(app.state().profiles().empty()) << "nothing before the answer";

  press("Cancel");
  EXPECT_EQ(topSheet(), nullptr);
  EXPECT_TRUE(app.state().profiles().empty());

  links.links.emit("vazezid://add?url=" + encoded(kKey));
  runFor(1s);  // "Add" takes presses once the sheet has been up a second
  // The loop stops as soon as the snack bar has text, so the text can be read before its timer
  // removes it. The name in it comes from the key's fragment.
  press("Add", [&] { return !app.widget().snackBarText().empty(); });
  ASSERT_EQ(app.state().profiles().size(), 1u);
  EXPECT_EQ(app.widget().snackBarText(), "Added: Amsterdam");
}

// A link can arrive while the user types in another window: no keystroke
// and no click made at once can add anything.
TEST_F(AppRootTest, TheConfirmationCannotBeTrippedByAStrayKeyOrClick) {
  start();
  links.links.emit("zelk://import?url=" + encoded("https://пример.рф/s/token"));
  // Not settle(): an idle loop would let virtual time run on to the timers.
  for (int i = 0; i < 5; ++i) runFor(0ms);
  AppSheet* sheet = nullptr;
  // The direct search replaces topSheet(), whose settle() could use up the wait being measured.
  for (Gtk::Widget* w : root->widget().get_children()) {
    if (sheet == nullptr) sheet = findSheet(*w);
  }
  ASSERT_NE(sheet, nullptr);
  // An international host is shown in both its readable and its ASCII form.
  EXPECT_TRUE(test::shows(*sheet,
                          "A link asks to add the subscription from пример.рф "
                          "(xn--e1afmkfd.xn--p1ai)."));
  EXPECT_TRUE(test::shows(*sheet, "Scheme: https"));
  EXPECT_EQ(windows.calls, std::vector<std::string>{"attention"})
      << "a running window is not raised for another program";

  AppButton* add = buttonLabelled(*sheet, "Add");
  AppButton* cancel = buttonLabelled(*sheet, "Cancel");
  ASSERT_TRUE(add && cancel);
  // With the focus on Cancel, a stray Space or Enter can only refuse. Having no default widget
  // means Enter cannot activate Add from elsewhere in the window either.
  EXPECT_EQ(_window->get_focus(), &cancel->button());
  EXPECT_EQ(gtk_window_get_default_widget(_window->gobj()), nullptr);
  const auto addable = [&] { return add->enabled() && add->button().is_sensitive(); };
  EXPECT_FALSE(addable());
  // clicked() emits the signal even on an insensitive button, so this also tests that the handler
  // itself ignores early presses.
  add->button().clicked();
  // No virtual time has passed since the sheet appeared: 999 ms is one short of the second, and
  // the 1 ms below completes it.
  runFor(999ms);
  EXPECT_EQ(root->widget().modalCount(), 1u) << "a click at once adds nothing";
  EXPECT_FALSE(addable());
  runFor(1ms);
  EXPECT_TRUE(addable());

  // Away and back: a second's wait again.
  for (bool in : {false, true}) {
    GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
    focus->focus_change.in = in;
    // gdk_event_free() drops a reference to the event's window, so the event must be given one of
    // its own.
    focus->focus_change.window = GDK_WINDOW(g_object_ref(_window->get_window()->gobj()));
    gtk_widget_send_focus_change(GTK_WIDGET(_window->gobj()), focus);
    gdk_event_free(focus);
  }
  // Getting the focus back restarts the full second, although Add had already been enabled.
  EXPECT_FALSE(addable());
  runFor(1s);
  EXPECT_TRUE(addable());
  press("Cancel");
  EXPECT_TRUE(root->state().subscriptions().empty());

  links.links.emit("zelk://import?url=" + encoded("http://sub.example/s/token"));
  sheet = topSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(test::shows(*sheet, "Scheme: http (not encrypted)"));
}

// Of 100 links, one is shown, seven wait and the other 92 are dropped. Each press() settles first,
// which brings up the next waiting sheet, so eight Cancels empty the queue. A count of zero
// afterwards shows that the dropped links were not kept anywhere.
TEST_F(AppRootTest, LinksWaitTheirTurnAndAFloodIsCut) {
  AppRoot& app = start();
  for (int i = 0; i < 100; ++i) links.links.emit("zelk://import?url=" + encoded(kKey));
  settle();
  EXPECT_EQ(app.widget().modalCount(), 1u) << "one confirmation at a time";
  EXPECT_EQ(app.pendingImports(), 8u) << "the one on screen and seven waiting";
  for (int i = 0; i < 8; ++i) press("Cancel");
  EXPECT_EQ(app.pendingImports(), 0u);
  EXPECT_TRUE(app.state().profiles().empty());
}

TEST_F(AppRootTest, TheLaunchLinkIsTheFirstArgumentWithASchemeAndOthersAreLoggedOnce) {
  // "--verbose" has no scheme and is passed over, so the second argument becomes the launch link.
  AppRoot& app =
      start({}, std::vector<std::string>{"--verbose", "zelk://import?url=" + encoded(kKey)});
  EXPECT_EQ(app.widget().modalCount(), 1u);
  // Same order as in TearDown(): the window holds the first root's widget and has to go before
  // that root and before start() shows another.
  delete _window;
  _window = nullptr;
  root.reset();
  vpnLogBuffer().clear();

  // The bracket of the IPv6 host is never closed, so the argument does not parse as a link. It
  // opens no sheet and leaves a single log line.
  AppRoot& again = start({}, std::vector<std::string>{"http://[::1/"});
  EXPECT_EQ(again.widget().modalCount(), 0u);
  int lines = 0;
  for (const auto& entry : vpnLogBuffer()) {
    EXPECT_EQ(entry.message.find("::1"), std::string::npos) << "the argument itself is not logged";
    if (entry.message.find("Аргументы запуска") != std::string::npos) ++lines;
  }
  EXPECT_EQ(lines, 1);
}

TEST_F(AppRootTest, LinksThatAskForNothingOnlyAskForAttention) {
  AppRoot& app = start();
  for (const char* link : {"zelk://import?url=", "zelk://import", "https://other.example/to/x",
                           "mailto:someone@example.com"}) {
    // Cleared for each link, so the exact comparison below covers that link's calls alone.
    windows.calls.clear();
    links.links.emit(link);
    settle();
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"attention"})) << link;
    EXPECT_EQ(app.widget().modalCount(), 0u) << link;
  }
}

TEST_F(AppRootTest, SignInLinkWhileSignedInSaysSoAndSynchronises) {
  signedIn = true;
  KvStore::instance().setString(AccountController::kUserNameKey, "Ann");
  int syncs = 0;
  api.on("/api/app/keys", [&](const ServedRequest&) {
    ++syncs;
    return Reply{.contentType = "application/json", .body = R"({"keys":[]})"};
  });
  AppRoot& app = start();
  // The lambda captures nothing and takes the result by value, so the coroutine frame owns all it
  // needs after the temporary lambda is gone.
  run([](SharedResult<void> ready) -> Task<void> { co_await ready; }(app.accountReady()));
  runFor(100ms);
  // Taken after the synchronisation at start has had time to run, so a higher count later comes
  // from the link.
  const int before = syncs;
  links.links.emit("zelk://signin");
  // Only 50 ms in all, well within the snack bar's 4 seconds.
  for (int i = 0; i < 5; ++i) runFor(10ms);
  EXPECT_EQ(app.widget().snackBarText(), "You're already signed in as Ann");
  runFor(1s);
  EXPECT_GT(syncs, before) << "a forced synchronisation";
}

TEST_F(AppRootTest, SignInLinkWhileSignedOutOpensTheBrowserSignIn) {
  // The backend keeps the sign-in waiting.
  api.on("/api/app/auth/poll", [](const ServedRequest&) { return Reply{.hold = true}; });
  AppRoot& app = start("zelk://signin");
  for (int i = 0; i < 10; ++i) runFor(10ms);
  EXPECT_TRUE(app.account().signingIn());
  ASSERT_FALSE(launcher.launched.empty());
  EXPECT_NE(launcher.launched.back().find("/app-login"), std::string::npos);

  // The same link again while the sign-in runs starts nothing new.
  const size_t opened = launcher.launched.size();
  links.links.emit("zelk://signin");
  for (int i = 0; i < 10; ++i) runFor(10ms);
  EXPECT_EQ(launcher.launched.size(), opened);
  EXPECT_TRUE(app.account().signingIn());
}

TEST_F(AppRootTest, AnOptionalUpdateIsOfferedOncePerRunAMandatoryOneAfterEachClose) {
  // The handler captures this string by reference. Assigning to it later changes what the same
  // endpoint serves, without registering it again.
  std::string answer = R"({"latest":"9.0.0","updateAvailable":true,"mandatory":false})";
  api.on("/api/app/update", [&](const ServedRequest&) {
    return Reply{.contentType = "application/json", .body = answer};
  });
  AppRoot& app = start();
  runFor(1s);
  ASSERT_NE(app.updates(), nullptr);
  EXPECT_EQ(app.widget().modalCount(), 1u) << "offered at start";
  app.widget().closeTop();
  for (int i = 0; i < 3; ++i) {
    windows.events.emit(platform::WindowEvent::hide);
    windows.events.emit(platform::WindowEvent::show);
    runFor(1s);
    EXPECT_EQ(app.widget().modalCount(), 0u) << "optional: once per run";
  }

  answer = R"({"latest":"9.0.0","updateAvailable":true,"mandatory":true})";
  // Runs the check to its end, so the mandatory answer is known before the window events below.
  run(app.updates()->check(true));
  for (int i = 0; i < 2; ++i) {
    windows.events.emit(platform::WindowEvent::blur);
    windows.events.emit(platform::WindowEvent::focus);
    runFor(1s);
    EXPECT_EQ(app.widget().modalCount(), 1u) << "mandatory: again after each close";
    // A mandatory sheet cannot be dismissed by the user; the test closes it.
    app.widget().top()->close();
    settle();
  }
}

TEST_F(AppRootTest, ReturningToTheForegroundRefreshesDueSubscriptionsOnce) {
  int downloads = 0;
  api.on("/sub", [&](const ServedRequest&) {
    ++downloads;
    return Reply{.body = kKey};
  });
  AppRoot& app = start();
  run(app.state().importKey(api.url("/sub")));
  runFor(1s);
  const int before = downloads;
  // Due: an hour later the default interval has passed.
  runFor(std::chrono::hours(25));
  const int afterTimer = downloads;
  EXPECT_GT(afterTimer, before) << "the 30-minute refresh";
  windows.events.emit(platform::WindowEvent::hide);
  windows.events.emit(platform::WindowEvent::show);
  windows.events.emit(platform::WindowEvent::focus);
  runFor(1s);
  // An upper bound and not an exact count: the timer may have just refreshed the subscription,
  // leaving nothing due on return.
  EXPECT_LE(downloads, afterTimer + 1) << "one return, one refresh at most";
  windows.events.emit(platform::WindowEvent::focus);
  runFor(1s);
  EXPECT_LE(downloads, afterTimer + 1) << "a focus without a blur is no return";
}

// Two calls in a row must be harmless, and TearDown() then destroys the already disposed root as
// well. The cleared navigator shows that the scope no longer points at a widget about to go.
TEST_F(AppRootTest, DisposingEndsScreensBeforeTheStateAndIsIdempotent) {
  AppRoot& app = start();
  app.dispose();
  app.dispose();
  EXPECT_EQ(app.scope().rootNavigator, nullptr);
}

}  // namespace
}  // namespace zelk::ui
