#pragma once
// The base of the settings tests: the screen fixture with the core looked
// for under the test's own data folder, stand-ins for pkexec and setcap, and
// pages shown inside a navigator the way the shells hold them.
#include <filesystem>
#include <string>

#include "../scope_fixture.hpp"
#include "support/fake_core.hpp"
#include "support/privileged_tools.hpp"
#include "ui/navigation/navigator.hpp"

namespace zelk::ui::test {

class SettingsUiTest : public ScopeUiTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(toolsDir);
    stand = std::make_unique<zelk::test::StandInTools>(toolsDir);
    ScopeUiTest::SetUp();
  }
  void TearDown() override {
    ScopeUiTest::TearDown();
    stand.reset();
  }

  // `page` as the first page of a navigator in the window.
  Navigator& showInNavigator(Gtk::Widget& page) {
    host();
    auto* navigator = Gtk::make_managed<Navigator>(page);
    _page->pack_start(*navigator, Gtk::PACK_EXPAND_WIDGET);
    _page->show_all();
    settle();
    return *navigator;
  }
  // Serves the loop, child processes included, until `done`; virtual time
  // stands still meanwhile, so the snack bar's 4 s never pass.
  bool waitFor(const std::function<bool()>& done) {
    fake().setFrozen(true);
    const bool ok = zelk::test::loopUntil(done, std::chrono::seconds(20));
    fake().setFrozen(false);
    return ok;
  }
  // Until the work the host runs (grants, routing changes) has ended.
  bool waitForHostWork() {
    return waitFor([this] { return host().scope().size() == 0; });
  }
  std::string placeCore() { return zelk::test::placeCoreFile(appSupport); }

  zelk::test::TempDir data;
  zelk::test::ScopedEnv xdg{"XDG_DATA_HOME", data.path()};
  std::string appSupport = data.path() + "/com.dovovur.app";
  std::string toolsDir = data.path() + "/tools";
  std::unique_ptr<zelk::test::StandInTools> stand;
};

}  // namespace zelk::ui::test
