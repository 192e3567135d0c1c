// Every screen of both shells with the keyboard only: Tab goes round every
// control and comes back, Shift+Tab goes the same way backwards, nothing
// traps the focus, each focused control is in sight and shows its focus;
// Enter and Space act, arrows move along lists, Escape closes a sheet and
// the focus goes back to where the user was.
//
// One CTest entry per screen and per acting key (see tests/CMakeLists.txt);
// they run one at a time. With ZELK_FOCUS_SHOTS=DIR the walk also writes the ring on
// the first control of each kind of every screen, in both themes, to DIR
// (scripts/focus-shots).
#include <cxxabi.h>
#include <gdk/gdkkeysyms.h>
#include <gtkmm/entry.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <set>

#include "core/controllers/account_controller.hpp"
#include "core/controllers/update_controller.hpp"
#include "core/features/account/account_api.hpp"
#include "core/services/vpn_service.hpp"
#include "core/state/app_state.hpp"
#include "core/storage/secure_store.hpp"
#include "core/utils/logger.hpp"
#include "support/fake_engine.hpp"
#include "support/http_server.hpp"
#include "ui/app.hpp"
#include "ui/app_scope.hpp"
#include "ui/components/app_switch.hpp"
#include "ui/features/account/purchase_sheet.hpp"
#include "ui/features/servers/server_sheets.hpp"
#include "ui/features/settings/settings_screen.hpp"
#include "ui/features/shell/app_shell.hpp"
#include "ui/features/shell/desktop_shell.hpp"
#include "ui/features/shell/mobile_shell.hpp"
#include "ui/features/shell/nav_button.hpp"
#include "ui/features/update/update_sheet.hpp"
#include "ui/focus_walk.hpp"
#include "ui/navigation/navigator.hpp"
#include "ui/platform_doubles.hpp"
#include "ui/servers/servers_fixture.hpp"
#include "ui/ui_fixture.hpp"

namespace zelk::ui {
namespace {

using namespace std::chrono_literals;
using test::describe;
using test::findAll;
using test::findFirst;
using test::pressKey;
using zelk::test::LocalHttpServer;
using zelk::test::Reply;
using zelk::test::ServedRequest;

constexpr const char* kSubscription =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@nl1.example.net:443?security=tls#Amsterdam\n"
    "trojan://secret@fi1.example.net:443#Helsinki\n";
constexpr const char* kKeys =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30813@tr1.example.net:443?security=tls#Istanbul\n"
    "trojan://secret@jp1.example.net:443#Tokyo";

enum class Shell { desktop, mobile };

class KeyboardTest : public test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    vpnLogBuffer().clear();
    zelk::test::useFakeEngine(engine);
    api.on("/sub", [](const ServedRequest&) {
      return Reply{.status = 200, .contentType = "text/plain", .body = kSubscription};
    });
  }
  void TearDown() override {
    delete _window;  // destroys the root widget, which disposes the root
    _window = nullptr;
    updates.reset();
    root.reset();
    VpnService::instance().resetForTests();
    zelk::test::drainLoop();
    UiTest::TearDown();
  }

  // The real root with a few servers, in a window wide enough for `shell`.
  AppRoot& start(Shell shell) {
    AppFacilities f;
    f.windows = &windows;
    f.urls = &launcher;
    f.links = &links;
    f.secureStore = std::make_unique<MemorySecureStore>();
    f.accountApi = std::make_unique<AccountApi>(api.url(""), HttpClientOptions{.proxy = "DIRECT"});
    f.stopVpn = []() -> Task<void> { co_return; };
    root = std::make_unique<AppRoot>(std::move(f));
    _window = new Gtk::Window();
    _window->set_default_size(shell == Shell::desktop ? 1100 : 420, 760);
    _window->add(root->widget());
    _window->show_all();
    settle();
    run(root->state().importKey(api.url("/sub")));
    run(root->state().importKey(kKeys));
    settle();
    EXPECT_EQ(root->shell().desktop(), shell == Shell::desktop);
    return *root;
  }

  void select(int index) {
    if (auto* desktop = root->shell().desktopShell()) desktop->select(index);
    if (auto* mobile = root->shell().mobile()) mobile->select(index);
    settle();
  }

  // A sheet opened the way its screen opens it, over the shell.
  void openSheet(const std::string& name) {
    Gtk::Widget& context = root->shell();
    if (name == "add-server") {
      (void)showAddServerSheet(context, root->scope());
    } else if (name == "subscription") {
      (void)showSubscriptionSheet(context, root->scope(), root->state().subscriptions().front().id);
    } else if (name == "purchase") {
      (void)showPurchaseSheet(context, root->scope());
    } else if (name == "update") {
      updates =
          std::make_unique<UpdateController>(UpdateChannel::desktopLink, nullptr, UpdateHooks{},
                                             api.url(""), HttpClientOptions{.proxy = "DIRECT"});
      (void)showUpdateSheet(context, *updates);
    } else if (name == "language") {
      select(2);
      findFirst<LanguageRow>(root->shell())->open();
    }
    settle();
    ASSERT_NE(root->widget().top(), nullptr) << name;
  }

  void key(guint keyval, guint state = 0) {
    pressKey(*_window, keyval, state);
    settle();
  }
  Gtk::Widget* focus() { return _window->get_focus(); }
  // Tabs until `found` holds for the focused control, or with `around` for
  // the nearest W holding the focused control (a row's own focusable part).
  template <class W>
  W* tabTo(
      const std::function<bool(W&)>& found = [](W&) { return true; }, bool around = false) {
    for (int i = 0; i < 300; ++i) {
      key(GDK_KEY_Tab);
      for (Gtk::Widget* w = focus(); w != nullptr; w = around ? w->get_parent() : nullptr) {
        if (auto* match = dynamic_cast<W*>(w); match != nullptr && found(*match)) return match;
      }
    }
    return nullptr;
  }
  template <class W>
  static W* around(Gtk::Widget* widget) {
    for (Gtk::Widget* w = widget; w != nullptr; w = w->get_parent()) {
      if (auto* match = dynamic_cast<W*>(w)) return match;
    }
    return nullptr;
  }

  zelk::test::FakeEngine::Script engine;
  test::RecordingWindows windows;
  test::RecordingLauncher launcher;
  test::FeedLinkReceiver links;
  LocalHttpServer api;
  std::unique_ptr<AppRoot> root;
  std::unique_ptr<UpdateController> updates;
};

// ------------------------------------------------------------ every screen

struct Screen {
  const char* name;
  Shell shell;
  std::function<void(KeyboardTest&)> open;
  bool pushed = false;  // a page pushed over the whole shell, sidebar and all
};

class KeyboardWalk : public KeyboardTest, public ::testing::WithParamInterface<Screen> {
 public:
  void openScreen(const Screen& screen) { screen.open(*this); }
  using KeyboardTest::openSheet;
  using KeyboardTest::select;
  AppRoot& app() { return *root; }
};

Screen page(const char* name, Shell shell, int index) {
  return {name, shell, [index](KeyboardTest& t) { static_cast<KeyboardWalk&>(t).select(index); }};
}
Screen logs(const char* name, Shell shell) {
  return {name, shell,
          [](KeyboardTest& t) {
            auto& walk = static_cast<KeyboardWalk&>(t);
            walk.app().openRoute("/logs");
          },
          true};
}
Screen sheet(const char* name, Shell shell, const char* which) {
  return {name, shell,
          [which](KeyboardTest& t) { static_cast<KeyboardWalk&>(t).openSheet(which); }};
}

// The kind of a control, for the screenshots' names: our own class of it
// or around it (a plain GTK button inside an AppButton is an AppButton).
std::string kindOf(Gtk::Widget& widget) {
  for (Gtk::Widget* w = &widget; w != nullptr; w = w->get_parent()) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(*w).name(), nullptr, nullptr, &status);
    std::string kind = status == 0 && name != nullptr ? name : "";
    std::free(name);
    if (kind.starts_with("zelk::")) return kind.substr(kind.rfind(':') + 1);
  }
  return G_OBJECT_TYPE_NAME(widget.gobj());
}

// Writes the ring on `control` in both themes to $ZELK_FOCUS_SHOTS.
void shoot(Gtk::Window& window, Gtk::Widget& control, const std::string& screen,
           std::set<std::string>& taken, const std::function<void()>& settle) {
  const char* dir = std::getenv("ZELK_FOCUS_SHOTS");
  if (dir == nullptr || *dir == '\0') return;
  const std::string kind = kindOf(control);
  if (!taken.insert(kind).second) return;
  for (bool dark : {true, false}) {
    AppTheme::instance().setDark(dark, false);
    settle();
    test::writeAround(
        window, control,
        std::string(dir) + "/" + screen + "-" + kind + (dark ? "-dark" : "-light") + ".png");
  }
  AppTheme::instance().setDark(true, false);
  settle();
}

TEST_P(KeyboardWalk, TabGoesRoundEveryControlAndEachShowsItsFocus) {
  const Screen& screen = GetParam();
  start(screen.shell);
  openScreen(screen);
  settle();
  const auto settleFn = [this] { settle(); };

  const test::FocusWalk forward = test::walkFocus(*_window, false, settleFn);
  ASSERT_EQ(forward.fault, "");
  ASSERT_TRUE(forward.wentRound);
  ASSERT_FALSE(forward.order.empty());

  ModalRoute* modal = root->widget().top();
  std::set<std::string> shot;
  for (Gtk::Widget* control : forward.order) {
    SCOPED_TRACE(describe(control));
    control->grab_focus();
    settle();
    EXPECT_TRUE(test::onScreen(*_window, *control)) << "focused out of sight";
    if (modal != nullptr) {
      EXPECT_EQ(ModalRoute::of(*control), modal) << "the focus left the open sheet";
    }
    EXPECT_TRUE(test::showsFocus(*_window, *control, settleFn)) << "no visible focus";
    shoot(*_window, *control, screen.name, shot, settleFn);
  }

  // Backwards: the same controls in the opposite order.
  forward.order.front()->grab_focus();
  settle();
  const test::FocusWalk backward = test::walkFocus(*_window, true, settleFn);
  ASSERT_EQ(backward.fault, "");
  const auto names = [](auto first, auto last) {
    std::vector<std::string> out;
    for (auto it = first; it != last; ++it) out.push_back(describe(*it));
    return out;
  };
  EXPECT_EQ(names(backward.order.begin(), backward.order.end()),
            names(forward.order.rbegin(), forward.order.rend()));

  // The entries of the sidebar come one after another; a page pushed over
  // the shell hides them. (The narrow shell's tab bar floats over the page
  // and is not checked here yet.)
  std::vector<size_t> nav;
  for (size_t i = 0; i < forward.order.size(); ++i) {
    if (dynamic_cast<NavButton*>(forward.order[i]) != nullptr) nav.push_back(i);
  }
  if (modal == nullptr && screen.shell == Shell::desktop && !screen.pushed) {
    EXPECT_GE(nav.size(), 3u);
    for (size_t i = 1; i < nav.size(); ++i) EXPECT_EQ(nav[i], nav[i - 1] + 1);
  } else if (modal != nullptr) {
    EXPECT_TRUE(nav.empty()) << "the shell is reachable under a sheet";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Screens, KeyboardWalk,
    ::testing::Values(
        page("desktop_connection", Shell::desktop, 0), page("desktop_routing", Shell::desktop, 1),
        page("desktop_settings", Shell::desktop, 2), logs("desktop_logs", Shell::desktop),
        sheet("desktop_add_server", Shell::desktop, "add-server"),
        sheet("desktop_subscription", Shell::desktop, "subscription"),
        sheet("desktop_purchase", Shell::desktop, "purchase"),
        sheet("desktop_update", Shell::desktop, "update"),
        sheet("desktop_language", Shell::desktop, "language"),
        page("mobile_connection", Shell::mobile, 0), page("mobile_servers", Shell::mobile, 1),
        page("mobile_settings", Shell::mobile, 2), logs("mobile_logs", Shell::mobile),
        sheet("mobile_add_server", Shell::mobile, "add-server"),
        sheet("mobile_subscription", Shell::mobile, "subscription"),
        sheet("mobile_purchase", Shell::mobile, "purchase")),
    [](const ::testing::TestParamInfo<Screen>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ acting keys

class KeyboardKeys : public KeyboardTest, public ::testing::WithParamInterface<Shell> {};

TEST_P(KeyboardKeys, EnterSelectsANavigationEntryAndSpaceFlipsASwitch) {
  start(GetParam());
  NavButton* settings = tabTo<NavButton>(
      [](NavButton& b) { return std::string(b.get_accessible()->get_name()) == "Settings"; });
  ASSERT_NE(settings, nullptr);
  key(GDK_KEY_Return);
  EXPECT_TRUE(settings->selected());
  EXPECT_EQ(root->shell().desktop() ? root->shell().desktopShell()->index()
                                    : root->shell().mobile()->index(),
            2);

  // The switches of the routing screen: a page of the wide shell, opened
  // from Settings in the narrow one.
  if (root->shell().desktop()) {
    select(1);
  } else {
    findFirst<SettingsScreen>(root->shell())->openRouting();
    settle();
  }
  AppSwitch* toggle = tabTo<AppSwitch>([](AppSwitch&) { return true; }, true);
  ASSERT_NE(toggle, nullptr);
  const bool before = toggle->value();
  key(GDK_KEY_space);
  for (int i = 0; i < 100 && toggle->value() == before; ++i) {
    runFor(0ms);
    settle();
  }
  EXPECT_NE(toggle->value(), before);
}

TEST_P(KeyboardKeys, EscapeClosesASheetAndTheFocusGoesBackToItsOpener) {
  start(GetParam());
  select(2);
  auto* row =
      tabTo<Surface>([](Surface& s) { return s.tappable() && ModalRoute::of(s) == nullptr; });
  ASSERT_NE(row, nullptr);
  // A sheet opened from the focused control: the focus is in the sheet.
  (void)showAddServerSheet(*row, root->scope());
  settle();
  ModalRoute* modal = root->widget().top();
  ASSERT_NE(modal, nullptr);
  ASSERT_NE(focus(), nullptr);
  EXPECT_EQ(ModalRoute::of(*focus()), modal);

  key(GDK_KEY_Escape);
  EXPECT_EQ(root->widget().top(), nullptr);
  EXPECT_EQ(focus(), row);
}

TEST_P(KeyboardKeys, APushedPageTakesTheFocusAndBackReturnsIt) {
  start(GetParam());
  select(2);
  auto* screen = findFirst<SettingsScreen>(root->shell());
  ASSERT_NE(screen, nullptr);
  auto* row = tabTo<Surface>([](Surface& s) { return s.tappable(); });
  ASSERT_NE(row, nullptr);
  Navigator* navigator = Navigator::of(*row);
  ASSERT_NE(navigator, nullptr);
  const size_t depth = navigator->depth();
  screen->openLogs();
  settle();
  ASSERT_GT(navigator->depth(), depth);
  ASSERT_NE(focus(), nullptr);
  EXPECT_TRUE(focus()->is_ancestor(navigator->top())) << describe(focus());

  key(GDK_KEY_Escape);
  EXPECT_EQ(navigator->depth(), depth);
  EXPECT_EQ(focus(), row);
}

TEST_P(KeyboardKeys, ArrowsMoveAlongTheServerList) {
  start(GetParam());
  select(GetParam() == Shell::desktop ? 0 : 1);
  auto* row = tabTo<KeyedRow>([](KeyedRow&) { return true; }, true);
  ASSERT_NE(row, nullptr);
  Gtk::Widget* first = focus();
  int y0 = 0, y1 = 0, x = 0;
  first->translate_coordinates(*_window, 0, 0, x, y0);
  key(GDK_KEY_Down);
  ASSERT_NE(focus(), nullptr);
  EXPECT_NE(focus(), first);
  EXPECT_NE(around<KeyedRow>(focus()), nullptr) << describe(focus());
  focus()->translate_coordinates(*_window, 0, 0, x, y1);
  EXPECT_GT(y1, y0);
  key(GDK_KEY_Up);
  EXPECT_EQ(focus(), first);
}

INSTANTIATE_TEST_SUITE_P(Shells, KeyboardKeys, ::testing::Values(Shell::desktop, Shell::mobile),
                         [](const ::testing::TestParamInfo<Shell>& info) {
                           return std::string(info.param == Shell::desktop ? "desktop" : "mobile");
                         });

}  // namespace
}  // namespace zelk::ui
