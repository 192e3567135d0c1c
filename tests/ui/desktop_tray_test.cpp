// test-links: zelk_ui
// The tray's behaviour over recording window and tray plug-ins, a real
// application state on a temporary store with the engine double, and virtual
// time for the limit on the VPN stop when quitting.
#include "ui/desktop_tray.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/async/loop.hpp"
#include "core/l10n/l10n.hpp"
#include "core/services/vpn_service.hpp"
#include "core/state/app_state.hpp"
#include "core/storage/kv_store.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"
#include "platform/tray.hpp"
#include "platform/window_manager.hpp"
#include "platform_doubles.hpp"
#include "support/fake_engine.hpp"
#include "support/fake_loop.hpp"
#include "support/temp_dir.hpp"
#include "ui/theme/assets.hpp"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using platform::TrayIconEvent;
using platform::WindowEvent;
using Strings = std::vector<std::string>;

// Records icons (by file name) and menus (labels joined by "|", "-" for a
// separator); answers on a later turn, with the error the test sets.
class RecordingTray final : public platform::Tray {
 public:
  // Kept in call order, and each entry is added as the call is made, before its answer is posted.
  // A test can therefore see a request whose answer has not yet arrived.
  Strings calls;
  std::string iconPath;  // the last one, in full
  platform::TrayMenu lastMenu;
  // Empty means the call succeeds. A set value stays in force for every later setIcon until the
  // test resets it; each call copies the value of that moment, so a change does not alter an
  // answer already posted.
  std::optional<std::string> iconError;
  std::optional<std::string> menuError;
  ui::test::Listeners<TrayIconEvent> icon;
  ui::test::Listeners<const std::string&> menu;

  void setIcon(const std::string& path, Done done) override {
    iconPath = path;
    // Keeps what follows the last slash: "/opt/dovo/assets/tray/tray_on.png" is recorded as "icon
    // tray_on.png". Without a slash, rfind gives npos, npos + 1 wraps to 0 and the whole path is
    // kept.
    calls.push_back("icon " + path.substr(path.rfind('/') + 1));
    answer(std::move(done), iconError);
  }
  void setContextMenu(const platform::TrayMenu& model, Done done) override {
    lastMenu = model;
    std::string text = "menu ";
    for (const auto& item : model.items) {
      // Compares addresses, not contents, so a later item equal to the first still gets its "|".
      // This needs the loop variable to be a reference.
      if (&item != &model.items.front()) text += "|";
      text += item.type == platform::TrayMenuItem::Type::separator ? "-" : item.label;
    }
    calls.push_back(text);
    answer(std::move(done), menuError);
  }
  void popUpContextMenu() override { calls.push_back("popUp"); }
  void destroy() override { calls.push_back("destroy"); }
  platform::EventHandle listenIcon(std::function<void(TrayIconEvent)> l) override {
    return icon.add(std::move(l));
  }
  platform::EventHandle listenMenu(std::function<void(const std::string&)> l) override {
    return menu.add(std::move(l));
  }

 private:
  static void answer(Done done, std::optional<std::string> error) {
    // The answer never runs inside the plug-in call itself, so the tray has to cope with state
    // that changes between request and answer. Tests must turn the loop, if only with runFor(0ms),
    // to see what follows.
    post([done = std::move(done), error] { done(error); }).detach();
  }
};

// The tray gets a reference to the state and raw pointers to both plug-ins. It is declared after
// them, so it would be destroyed first even without the explicit resets in the destructor.
struct DesktopTrayTest : test::FakeLoopTest {
  test::TempDir dir;
  test::FakeEngine::Script engine;
  std::unique_ptr<AppState> state;
  ui::test::RecordingWindows windows;
  RecordingTray trayPlugin;
  std::unique_ptr<ui::DesktopTray> tray;

  DesktopTrayTest() {
    KvStore::setInstance(KvStore::open(dir.file("zelk_store.json"), {}));
    L10n::instance().setLanguage(AppLanguage::en);
    // The buffer is shared by all tests in the process and errors() reads all of it, so old
    // entries would count as this test's.
    vpnLogBuffer().clear();
    test::useFakeEngine(engine);
    ui::setAssetRoot("/opt/dovo");
    state = std::make_unique<AppState>();
    state->bindVpnStatus();
  }
  ~DesktopTrayTest() override {
    // The tray refers to the state, so it goes first. The loop is drained while the plug-ins and
    // the temporary directory still exist, because posted answers may be waiting; only then are
    // the shared language, asset root and store put back.
    tray.reset();
    state.reset();
    VpnService::instance().resetForTests();
    test::drainLoop();
    ui::setAssetRoot("");
    L10n::instance().setLanguage(AppLanguage::system);
    KvStore::setInstance(nullptr);
  }

  // Runs the import to its end, so the server is there on return. The toggle that fails without a
  // server goes on to connect after this.
  void addServer() {
    run(state->importKey(
        "vless://b831381d-6324-4d53-ad4f-8cda48b30811@a.example:443?security=tls#A"));
  }

  void start(platform::Tray* plugin, std::function<Task<void>()> stopVpn = {}) {
    // Assignment alone would destroy the old tray only after the new one had started, leaving two
    // trays listening to the same plug-ins for a while.
    tray.reset();
    tray = ui::DesktopTray::start(*state, {&windows, plugin, std::move(stopVpn)});
    // Lets the answer to the first setIcon arrive, since trayReady() depends on it.
    runFor(0ms);
  }

  // Tray calls since the last look.
  Strings newCalls() {
    // _seen is an index into calls. A test that has used newCalls() must not clear
    // trayPlugin.calls itself, or the index would point past the end.
    Strings out(trayPlugin.calls.begin() + static_cast<long>(_seen), trayPlugin.calls.end());
    _seen = trayPlugin.calls.size();
    return out;
  }

  // Unlike newCalls(), this returns every error since the buffer was last cleared, so a later
  // check in the same test still includes the earlier ones.
  Strings errors() const {
    Strings out;
    for (const auto& entry : vpnLogBuffer()) {
      if (entry.level == VpnLogLevel::error) out.push_back(entry.message);
    }
    return out;
  }

 private:
  size_t _seen = 0;
};

TEST_F(DesktopTrayTest, IconAndMenuFollowTheStateAndTheLanguageOncePerChange) {
  addServer();
  start(&trayPlugin);
  ASSERT_TRUE(tray->trayReady());
  // The first icon tests whether a tray exists at all; its success makes the tray ready. The
  // second icon and the menu are the first regular update.
  EXPECT_EQ(newCalls(),
            (Strings{"icon tray.png", "icon tray.png", "menu Open Dovo VUR|-|Connect|-|Quit"}));

  state->notifyListeners();
  state->notifyListeners();
  runFor(0ms);
  EXPECT_EQ(newCalls(), Strings{}) << "the same status must not rebuild the menu";

  // The language alone changes the labels at once.
  L10n::instance().setLanguage(AppLanguage::ru);
  runFor(0ms);
  EXPECT_EQ(newCalls(), (Strings{"icon tray.png", "menu Открыть Dovo VUR|-|Подключить|-|Выход"}));

  trayPlugin.menu.emit("toggle");
  runFor(0ms);
  EXPECT_EQ(state->status(), ConnectionStatus::connecting);
  // The menu offers to disconnect from the moment connecting begins, so an attempt can be
  // cancelled.
  EXPECT_EQ(newCalls(),
            (Strings{"icon tray_busy.png", "menu Открыть Dovo VUR|-|Отключить|-|Выход"}));
  // Longer than the 100 ms that the engine double takes to start. The update is sent again for the
  // new status although the menu labels are the same as while connecting.
  runFor(200ms);
  EXPECT_EQ(state->status(), ConnectionStatus::connected);
  EXPECT_EQ(newCalls(), (Strings{"icon tray_on.png", "menu Открыть Dovo VUR|-|Отключить|-|Выход"}));
  EXPECT_EQ(trayPlugin.iconPath, "/opt/dovo/assets/tray/tray_on.png");
  EXPECT_EQ(trayPlugin.lastMenu.middleClickKey, "show")
      << "a middle click shows or hides the window";
  EXPECT_EQ(errors(), Strings{});
}

TEST_F(DesktopTrayTest, WithATrayCloseHidesAndTheTrayBringsTheWindowBack) {
  start(&trayPlugin);
  // Drops the calls made at start, so that the later check sees the popUp alone.
  newCalls();
  windows.events.emit(WindowEvent::close);
  windows.events.emit(WindowEvent::focus);  // other window events mean nothing here
  runFor(0ms);
  EXPECT_EQ(windows.calls, Strings{"hide"});
  EXPECT_FALSE(tray->quitting());

  trayPlugin.menu.emit("show");
  // Checked without turning the loop: the menu key acts on the window within the emit.
  EXPECT_EQ(windows.calls, (Strings{"hide", "show", "focus"}));
  // Only presses act. If releases did too, one click would act twice.
  for (TrayIconEvent event : {TrayIconEvent::leftUp, TrayIconEvent::rightUp})
    trayPlugin.icon.emit(event);
  trayPlugin.menu.emit("nonsense");
  EXPECT_EQ(windows.calls.size(), 3u) << "releases and unknown keys are ignored";
  trayPlugin.icon.emit(TrayIconEvent::leftDown);
  // The window was already showing, yet a left click shows and focuses it again instead of hiding
  // it. Only the "show" key switches between the two.
  EXPECT_EQ(windows.calls, (Strings{"hide", "show", "focus", "show", "focus"}));
  // The first item, as a middle click on the icon, hides a window that shows.
  trayPlugin.menu.emit("show");
  EXPECT_EQ(windows.calls.back(), "hide");
  EXPECT_FALSE(windows.visible);
  trayPlugin.menu.emit("show");
  EXPECT_EQ(windows.calls,
            (Strings{"hide", "show", "focus", "show", "focus", "hide", "show", "focus"}));
  trayPlugin.icon.emit(TrayIconEvent::rightDown);
  EXPECT_EQ(newCalls(), Strings{"popUp"});
  runFor(0ms);
  EXPECT_TRUE(engine.calls.empty()) << "hiding must leave the VPN alone";
}

TEST_F(DesktopTrayTest, WithoutATrayCloseStopsTheVpnAndQuits) {
  struct Case {
    const char* name;
    bool plugin;
    const char* logged;
  };
  for (const Case& c :
       {Case{"icon refused", true,
             "✗ Трей недоступен, крестик закрывает приложение: Exception: no tray here"},
        Case{"no tray plug-in", false,
             "✗ Трей недоступен, крестик закрывает приложение: Exception: no tray plug-in"}}) {
    SCOPED_TRACE(c.name);
    // The plug-ins and the log buffer outlive each round's tray, so their records are cleared by
    // hand.
    trayPlugin.calls.clear();
    // Must be set before start(), whose first setIcon picks up the error. In the second round it
    // has no effect, as there is no plug-in to call.
    trayPlugin.iconError = "no tray here";
    windows.calls.clear();
    vpnLogBuffer().clear();
    int stops = 0;
    start(c.plugin ? &trayPlugin : nullptr, [&stops]() -> Task<void> {
      ++stops;
      co_return;
    });
    EXPECT_FALSE(tray->trayReady());
    EXPECT_EQ(errors(), Strings{c.logged});

    windows.events.emit(WindowEvent::close);
    runFor(0ms);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(windows.calls, Strings{"destroy"});
    EXPECT_EQ(trayPlugin.calls, c.plugin ? Strings{"icon tray.png"} : Strings{})
        << "no menu, no later icon, and no removal of an icon that never was";
  }
}

// A free function taking `outcome` by value, so the string lives in the coroutine's own frame and
// does not depend on the lambda that made the call. `calls` points at a local of the test and is
// used only before the first suspension.
Task<void> stopCounted(int* calls, std::string outcome) {
  ++*calls;
  // Far beyond both the six-second limit and the 11 s the test runs, so only the limit can end the
  // wait. The time is virtual.
  if (outcome == "hangs") co_await sleep(1h);
  if (outcome == "fails") throw AppError("boom");
}

TEST_F(DesktopTrayTest, QuitStopsTheVpnOnceAndWaitsForItAtMostSixSeconds) {
  struct Case {
    const char* stop;
    std::chrono::milliseconds destroyedAt;
    Strings logged;
  };
  for (const Case& c :
       {Case{"works", 0ms, {}}, Case{"fails", 0ms, {"✗ stopVpn при выходе: Exception: boom"}},
        Case{"hangs", 6000ms, {"✗ stopVpn при выходе: TimeoutException after 6 s"}}}) {
    SCOPED_TRACE(c.stop);
    trayPlugin.calls.clear();
    trayPlugin.iconError.reset();
    windows.calls.clear();
    // Otherwise a time left by the previous round could satisfy the check below.
    windows.destroyedAt.reset();
    vpnLogBuffer().clear();
    int stops = 0;
    start(&trayPlugin,
          [&stops, outcome = std::string(c.stop)] { return stopCounted(&stops, outcome); });
    // The virtual clock runs on through the rounds: by the third, at least 22 s have passed, so
    // the destruction time is measured from here.
    const auto begin = fake().elapsed();
    trayPlugin.menu.emit("exit");
    // Sent before the loop turns, so the first exit must mark the tray as quitting at once for the
    // second to be ignored.
    trayPlugin.menu.emit("exit");
    EXPECT_TRUE(tray->quitting());
    runFor(1000ms);
    // A close click while the stop runs starts nothing new.
    windows.events.emit(WindowEvent::close);
    // In the hanging round the close arrives 1 s into the wait. Had it restarted the limit, the
    // window would go at 7000 ms instead of 6000 ms.
    runFor(10s);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(windows.calls, Strings{"destroy"});
    ASSERT_TRUE(windows.destroyedAt.has_value());
    EXPECT_EQ(*windows.destroyedAt - begin, c.destroyedAt);
    EXPECT_EQ(std::count(trayPlugin.calls.begin(), trayPlugin.calls.end(), "destroy"), 1);
    EXPECT_EQ(trayPlugin.calls.back(), "destroy") << "the icon goes before the window";
    EXPECT_EQ(errors(), c.logged);
  }
}

// Stopping the VPN changes what the tray shows; the icon answers that update
// only after quitting has destroyed it, and nothing may touch it then.
TEST_F(DesktopTrayTest, AnUpdateAnsweredAfterQuitTouchesNoTray) {
  // The language change makes the tray send an icon whose answer comes on a later turn, while the
  // stop itself ends at once and quitting goes on. A tray that carried on with its update would
  // record a menu after "destroy".
  start(&trayPlugin, []() -> Task<void> {
    L10n::instance().setLanguage(AppLanguage::ru);
    co_return;
  });
  newCalls();
  trayPlugin.menu.emit("exit");
  runFor(1s);
  const Strings calls = newCalls();
  // back() on an empty vector is undefined, so the test has to stop here if nothing was recorded.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "destroy") << testing::PrintToString(calls);
  EXPECT_EQ(windows.calls, Strings{"destroy"});
}

TEST_F(DesktopTrayTest, ToggleRevealsAFailureAndDisconnectWhileConnectingShowsNothing) {
  start(&trayPlugin);
  trayPlugin.menu.emit("toggle");
  runFor(0ms);
  EXPECT_EQ(errors(), Strings{"✗ Трей: подключение: Bad state: Нет выбранного сервера"});
  EXPECT_EQ(windows.calls, (Strings{"show", "focus"})) << "the user must see why";

  addServer();
  trayPlugin.menu.emit("toggle");
  runFor(0ms);
  ASSERT_EQ(state->status(), ConnectionStatus::connecting);
  EXPECT_EQ(trayPlugin.calls.back(), "menu Open Dovo VUR|-|Disconnect|-|Quit");
  // "Disconnect" while connecting (the double's start takes 100 ms) cancels
  // the attempt: it never comes up later, and nothing is shown or logged.
  trayPlugin.menu.emit("toggle");
  runFor(1s);
  EXPECT_EQ(state->status(), ConnectionStatus::disconnected);
  EXPECT_EQ(state->connectionPhase(), ConnectionPhase::disconnected);
  // One start for three toggles: the first failed before reaching the engine, the second started
  // it and the third stopped it.
  EXPECT_EQ(engine.calls, (Strings{"init", "start", "stop"}));
  EXPECT_EQ(trayPlugin.calls.back(), "menu Open Dovo VUR|-|Connect|-|Quit");
  EXPECT_EQ(errors().size(), 1u) << "only the first toggle's";
  EXPECT_EQ(windows.calls, (Strings{"show", "focus"})) << "no second reveal";
  // The cancelled attempt must end quietly, with no exception escaping from its task.
  EXPECT_TRUE(uncaughtErrors().empty());
}

TEST_F(DesktopTrayTest, AFailedUpdateIsLoggedAndRetriedOnlyAfterAChange) {
  start(&trayPlugin);
  newCalls();
  trayPlugin.menuError = "menu refused";
  L10n::instance().setLanguage(AppLanguage::ru);
  runFor(0ms);
  // The icon is sent before the menu and was accepted, so only the menu is reported as failed.
  EXPECT_EQ(newCalls(), (Strings{"icon tray.png", "menu Открыть Dovo VUR|-|Подключить|-|Выход"}));
  EXPECT_EQ(errors(), Strings{"✗ Трей: не обновилось меню: Exception: menu refused"});
  // A notification without a change does not repeat the failed update, so a tray that keeps
  // refusing cannot fill the log.
  state->notifyListeners();
  runFor(0ms);
  EXPECT_EQ(newCalls(), Strings{});

  trayPlugin.menuError.reset();
  // English is also the language of the last accepted menu. The update is sent all the same, so
  // the tray compares with what it last tried, not with what last succeeded.
  L10n::instance().setLanguage(AppLanguage::en);
  runFor(0ms);
  EXPECT_EQ(newCalls(), (Strings{"icon tray.png", "menu Open Dovo VUR|-|Connect|-|Quit"}));
}

}  // namespace
}  // namespace zelk
