// test-links: zelk_ui
// The routing page over the real application state and the engine double:
// what it shows, the two forms, one change while connected reloading the
// core once, and a change the core cannot take.
#include "ui/features/settings/routing_screen.hpp"

#include <gtkmm/button.h>

#include <nlohmann/json.hpp>

#include "core/services/vpn_service.hpp"
#include "settings_fixture.hpp"
#include "ui/components/app_switch.hpp"
#include "ui/components/cards.hpp"
#include "ui/features/settings/accessible_state.hpp"
#include "ui/navigation/page.hpp"

namespace zelk::ui {
namespace {

using namespace std::chrono_literals;
using test::shows;
using Switch = RoutingScreen::Switch;

// Every test here drives the page through its rows and switches, then compares three places that
// must agree: the widgets, the routing held by the state, and the text saved in the key-value
// store.
class RoutingScreenTest : public test::SettingsUiTest {
 protected:
  // The screen is managed, so the widget tree owns it and the reference is good only while the
  // tree stands. A second call adds another navigator and leaves the earlier screen in place.
  RoutingScreen& open(RoutingScreenForm form) {
    auto* screen = Gtk::make_managed<RoutingScreen>(*scope, form);
    showInNavigator(*screen);
    return *screen;
  }
  // The 200 ms of virtual time outlast the engine double's 100 ms start, so the state has reached
  // connected when this returns.
  void connect() {
    importKey("vless://b831381d-6324-4d53-ad4f-8cda48b30811@a.example:443?security=tls#A");
    run(state->connect());
    runFor(200ms);
    ASSERT_EQ(state->status(), ConnectionStatus::connected);
  }
  // Lets virtual time pass (the engine double takes 100 ms to start) until
  // the routing change the page started has ended.
  bool settleChange() {
    // At most 50 steps of 100 ms, 5 s of virtual time, ending early once the host's scope is
    // empty. With no work pending it returns true at once; work still running after the last step
    // gives false.
    for (int i = 0; i < 50 && host().scope().size() != 0; ++i) runFor(100ms);
    return host().scope().size() == 0;
  }
  // An empty string means that nothing has been saved yet, which differs from saved defaults.
  std::string stored() { return KvStore::instance().getString("routing_settings").value_or(""); }
};

TEST_F(RoutingScreenTest, ShowsTheSettingsInBothForms) {
  RoutingScreen& tab = open(RoutingScreenForm::tab);
  EXPECT_EQ(tab.header().titleLabel().get_text(), "Routing");
  // The tab form has nothing to go back to and paints no background of its own; the page form
  // below has both.
  EXPECT_EQ(tab.header().backLink(), nullptr);
  EXPECT_FALSE(tab.get_style_context()->has_class("app-background"));
  EXPECT_TRUE(tab.marked(RoutingMode::subscription));
  EXPECT_FALSE(tab.marked(RoutingMode::ruDirect));
  EXPECT_TRUE(accessibleSelected(tab.modeRow(RoutingMode::subscription)));
  EXPECT_FALSE(accessibleSelected(tab.modeRow(RoutingMode::ruDirect)));
  EXPECT_TRUE(tab.modeRow(RoutingMode::subscription)
                  .titleLabel()
                  .get_style_context()
                  ->has_class("fg-accent-text"));
  EXPECT_TRUE(tab.switchOf(Switch::bypassLan).value());
  EXPECT_FALSE(tab.switchOf(Switch::blockAds).value());
  EXPECT_FALSE(tab.switchOf(Switch::blockQuic).value());
  EXPECT_EQ(tab.switchOf(Switch::blockQuic).get_accessible()->get_name(), "Block QUIC");

  // Switched before the second screen is built, so its texts are created in Russian.
  L10n::instance().setLanguage(AppLanguage::ru);
  RoutingScreen& page = open(RoutingScreenForm::page);
  EXPECT_TRUE(page.get_style_context()->has_class("app-background"));
  ASSERT_NE(page.header().backLink(), nullptr);
  EXPECT_TRUE(shows(*page.header().backLink(), "Настройки"));
  for (const char* text :
       {"Маршрутизация", "Что пускать через VPN", "Как в подписке", "Рунет напрямую",
        "Российские сайты и сервисы – мимо VPN", "Дополнительно", "Локальная сеть напрямую",
        "Принтер, телевизор, роутер – мимо VPN", "Блокировать рекламу", "Блокировать QUIC",
        "Изменения применяются сразу, без разрыва соединения. Правила «Как в подписке» "
        "задаются у ключа в личном кабинете."}) {
    EXPECT_TRUE(shows(page, text)) << text;
  }
}

TEST_F(RoutingScreenTest, OneChangeWhileConnectedReloadsTheCoreOnce) {
  connect();
  RoutingScreen& page = open(RoutingScreenForm::page);
  // Connecting has already recorded engine calls; they are dropped so that the list holds only
  // what the change causes.
  engine.calls.clear();

  page.switchRow(Switch::blockQuic).tap();
  ASSERT_TRUE(settleChange());
  // The whole list is compared, so a second reload, or a start without a stop before it, would
  // fail here.
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"stop", "init", "start"}));
  EXPECT_EQ(state->status(), ConnectionStatus::connected);
  EXPECT_TRUE(page.switchOf(Switch::blockQuic).value());
  EXPECT_TRUE(state->routing().blockQuic);
  EXPECT_EQ(stored(), state->routing().toJson().dump());
  EXPECT_EQ(host().snackBarText(), "");

  // The switch itself flips the same field; the current mode changes nothing.
  engine.calls.clear();
  page.switchOf(Switch::blockQuic).clicked();
  // Tapped while the switch's change may still be running: the expected calls are those of a
  // single reload, so this tap must add none.
  page.modeRow(RoutingMode::subscription).tap();
  ASSERT_TRUE(settleChange());
  EXPECT_FALSE(state->routing().blockQuic);
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"stop", "init", "start"}));
}

TEST_F(RoutingScreenTest, AChangeTheCoreCannotTakeIsShownAndUndone) {
  connect();
  RoutingScreen& page = open(RoutingScreenForm::tab);
  // Installed after connect(), so the first connection doesn't depend on it. It throws only for
  // settings that block ads; with the old settings it yields a config again, which lets the core
  // come back. The session is taken by value, so the coroutine keeps its own copy.
  VpnService::instance().setConfigBuilder([](VpnSession session) -> Task<std::string> {
    if (session.routing.blockAds) throw AppError("ad rules are broken");
    co_return "{}";
  });

  page.switchRow(Switch::blockAds).tap();
  ASSERT_TRUE(settleChange());
  EXPECT_EQ(host().snackBarText(), "Exception: ad rules are broken");
  EXPECT_FALSE(page.switchOf(Switch::blockAds).value());
  EXPECT_FALSE(state->routing().blockAds);
  // Compared with the defaults written out as JSON, not with an empty string: the old settings
  // must be in the store again after the failed change.
  EXPECT_EQ(stored(), RoutingSettings{}.toJson().dump()) << "what the core runs";
  EXPECT_EQ(state->status(), ConnectionStatus::connected);
}

}  // namespace
}  // namespace zelk::ui
