// test-links: zelk_ui
// The shells over a real state: the width rule, back handling, pages kept
// alive, Settings tapped again, the moments servers are measured, and what
// the tab bar and sidebar tell a screen reader.
#include "ui/features/shell/app_shell.hpp"

#include <atk/atk.h>

#include "core/state/app_state.hpp"
#include "ui/scope_fixture.hpp"
#include "ui/features/shell/desktop_shell.hpp"
#include "ui/features/shell/floating_tab_bar.hpp"
#include "ui/features/shell/mobile_shell.hpp"
#include "ui/features/shell/nav_button.hpp"
#include "ui/features/shell/sidebar.hpp"
#include "ui/navigation/navigator.hpp"
#include "support/app_state_test_access.hpp"

namespace zelk::ui {
namespace {

using namespace std::chrono_literals;

// Servers nobody answers for: probes fail fast on a closed local port.
constexpr const char* kTwoKeys =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:9?security=tls#A\n"
    "vless://c831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:9?security=tls#B";

// Fixture that opens an AppShell in a window of a chosen width and moves it across the limit
// between the two shells. The window owns the managed shell, so a reference from open() ends with
// the window. Tests that open a second one delete the first and null _window beforehand, as open()
// overwrites the pointer. Servers have to be imported before open() if the first showing is to
// probe them, and probed() consumes what it finds, so every call reports only on the steps since
// the last one.
class AppShellTest : public test::ScopeUiTest {
 protected:
  AppShell& open(int width) {
    auto* shell = Gtk::make_managed<AppShell>(*scope);
    // Opened at its width: a resize right after mapping may be lost.
    _window = new Gtk::Window();
    _window->set_default_size(width, 760);
    _window->add(*shell);
    _window->show_all();
    resize(*_window, width);
    return *shell;
  }
  // Asks again now and then: a request made while the window is being
  // configured (a shell swap, a busy display) can be lost.
  void resize(Gtk::Window& window, int width) {
    // Up to 200 rounds with 10 ms of real time each, asking again every 20th round, so ten
    // requests over about two seconds. Running out of rounds is not reported here; the caller has
    // to check the width or the shell.
    for (int i = 0; i < 200 && window.get_allocated_width() != width; ++i) {
      if (i % 20 == 0) window.resize(width, 760);
      settle();
      if (window.get_allocated_width() != width) g_usleep(10000);
    }
    // Reaching the width may swap the shells, and these extra rounds let the new one be built and
    // laid out.
    for (int i = 0; i < 5; ++i) settle();
  }
  // Probes of servers on a closed port end at once; what they leave behind
  // is a latency for every server.
  bool probed() {
    settle();
    runFor(1s);
    const bool any = !state->latencies().empty();
    // Emptied so that the next call cannot mistake old latencies for a new probe.
    AppStateTestAccess::latencies(*state).clear();
    return any;
  }
  static bool selectedForAtk(Gtk::Widget& widget) {
    // The call returns a new reference to the state set, which is released below once the state
    // has been read.
    AtkStateSet* states = atk_object_ref_state_set(widget.get_accessible()->gobj());
    const bool selected = atk_state_set_contains_state(states, ATK_STATE_SELECTED);
    g_object_unref(states);
    return selected;
  }
};

// Checks both sides of the limit: 900 gives the desktop shell, 899 the mobile one.
TEST_F(AppShellTest, NineHundredPixelsIsWhereTheDesktopShellStarts) {
  EXPECT_TRUE(open(900).desktop());
  delete _window;
  _window = nullptr;
  AppShell& narrow = open(899);
  EXPECT_FALSE(narrow.desktop());
  ASSERT_NE(narrow.mobile(), nullptr);
  EXPECT_EQ(narrow.mobile()->index(), 0);
}

TEST_F(AppShellTest, AWideWindowNarrowsBackToTheMobileShell) {
  AppShell& shell = open(1280);
  ASSERT_TRUE(shell.desktop());
  resize(*_window, 899);
  // Checked before the shell, because a minimum width of the desktop layout above 899 would stop
  // the window from shrinking and the swap would never be reached.
  EXPECT_EQ(_window->get_allocated_width(), 899) << "the wide shell must not hold the window wide";
  EXPECT_FALSE(shell.desktop());
}

TEST_F(AppShellTest, CrossingTheWidthStartsTheNewShellOnItsFirstPage) {
  AppShell& shell = open(420);
  // Page 2 is chosen so that index 0 after the swap proves the selection was not carried over.
  shell.mobile()->select(2);
  resize(*_window, 1280);
  ASSERT_TRUE(shell.desktop());
  EXPECT_EQ(shell.desktopShell()->index(), 0);
}

TEST_F(AppShellTest, MobileBackReturnsToConnectionAndClosesSettingsPagesFirst) {
  AppShell& shell = open(420);
  MobileShell& mobile = *shell.mobile();
  // False means that the shell did not use the back action and leaves it to its caller.
  EXPECT_FALSE(shell.handleBack()) << "the Connection tab leaves the shell";

  mobile.select(1);
  EXPECT_TRUE(shell.handleBack());
  EXPECT_EQ(mobile.index(), 0);

  mobile.select(2);
  mobile.settingsNavigator()->push(*Gtk::make_managed<Gtk::Label>("Routing page"));
  // With a nested page open, the first back only pops that page and stays on tab 2; the second
  // returns to tab 0.
  EXPECT_TRUE(shell.handleBack());
  EXPECT_EQ(mobile.index(), 2);
  EXPECT_FALSE(mobile.settingsNavigator()->canPop());
  EXPECT_TRUE(shell.handleBack());
  EXPECT_EQ(mobile.index(), 0);
}

TEST_F(AppShellTest, PagesStayAliveAndSettingsTappedAgainShowsItsFirstPage) {
  for (const int width : {420, 1280}) {
    SCOPED_TRACE(width);
    AppShell& shell = open(width);
    // These helpers address whichever shell the width produced, so the same steps run against
    // both.
    auto select = [&](int i) {
      shell.desktop() ? shell.desktopShell()->select(i) : shell.mobile()->select(i);
    };
    auto settings = [&] {
      return shell.desktop() ? shell.desktopShell()->settingsNavigator()
                             : shell.mobile()->settingsNavigator();
    };
    Gtk::Widget* first =
        shell.desktop() ? shell.desktopShell()->page(0) : shell.mobile()->page(0);
    select(2);
    settings()->push(*Gtk::make_managed<Gtk::Label>("Logs page"));
    select(0);
    // The same pointer as before shows that the page was kept and not built again.
    EXPECT_EQ(shell.desktop() ? shell.desktopShell()->page(0) : shell.mobile()->page(0), first);
    select(2);
    EXPECT_TRUE(settings()->canPop()) << "switching tabs keeps nested pages";
    // Tab 2 is already selected, so this second choice returns its navigator to the first page.
    select(2);
    EXPECT_FALSE(settings()->canPop());
    delete _window;
    _window = nullptr;
  }
}

TEST_F(AppShellTest, MobileServersTabProbesEachTimeItIsChosen) {
  importKey(kTwoKeys);
  AppShell& shell = open(420);
  MobileShell& mobile = *shell.mobile();
  // Opening on the Connection tab measures nothing. This call also drains the loop, so the next
  // result belongs to the tab change.
  EXPECT_FALSE(probed());
  mobile.select(1);
  EXPECT_TRUE(probed());
  mobile.select(1);
  EXPECT_FALSE(probed()) << "staying on the tab does not probe";
  mobile.select(0);
  EXPECT_FALSE(probed());
  mobile.select(1);
  EXPECT_TRUE(probed());
}

TEST_F(AppShellTest, DesktopProbesWhenFirstShownAndOnReturnOnly) {
  importKey(kTwoKeys);
  AppShell& shell = open(1280);
  ASSERT_TRUE(shell.desktop());
  EXPECT_TRUE(probed()) << "first shown";

  // Listeners rebuild on every notification, so a probe tied to rebuilding instead of to showing
  // the page would appear here.
  state->notifyListeners();
  EXPECT_FALSE(probed()) << "state changes do not probe";

  shell.desktopShell()->select(1);
  EXPECT_FALSE(probed());
  // Leaving the page does not probe, coming back does, which matches the mobile Servers tab.
  shell.desktopShell()->select(0);
  EXPECT_TRUE(probed()) << "back from Routing";
}

TEST_F(AppShellTest, TabsAndSidebarEntriesAnnounceTheirNameRoleAndSelection) {
  AppShell& shell = open(420);
  FloatingTabBar& bar = shell.mobile()->tabBar();
  EXPECT_EQ(bar.get_accessible()->get_role(), Atk::ROLE_PAGE_TAB_LIST);
  EXPECT_EQ(bar.button(1).get_accessible()->get_name(), "Servers");
  EXPECT_EQ(bar.button(1).get_accessible()->get_role(), Atk::ROLE_PAGE_TAB);
  EXPECT_TRUE(selectedForAtk(bar.button(0)));
  EXPECT_FALSE(selectedForAtk(bar.button(1)));

  bar.button(2).clicked();  // what a click or Space does
  EXPECT_EQ(shell.mobile()->index(), 2);
  EXPECT_TRUE(selectedForAtk(bar.button(2)));
  EXPECT_FALSE(selectedForAtk(bar.button(0)));

  resize(*_window, 1280);
  ASSERT_TRUE(shell.desktop());
  Sidebar& sidebar = shell.desktopShell()->sidebar();
  EXPECT_EQ(sidebar.entry(1).get_accessible()->get_name(), "Routing");
  EXPECT_EQ(sidebar.entry(3).get_accessible()->get_name(), "Account");
  // The mobile shell was on tab 2, but the desktop shell starts on its first page, so entry 0 is
  // the selected one.
  EXPECT_TRUE(selectedForAtk(sidebar.entry(0)));
  sidebar.entry(1).clicked();
  EXPECT_EQ(shell.desktopShell()->index(), 1);
  EXPECT_TRUE(selectedForAtk(sidebar.entry(1)));
  EXPECT_FALSE(sidebar.entry(3).selected()) << "the account is never a selected page";
}

}  // namespace
}  // namespace zelk::ui
