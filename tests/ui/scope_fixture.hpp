#pragma once
// The base of the screen tests: the overlay host of OverlayUiTest, a real
// AppState on the test's store with the engine double behind the VPN
// service, an AccountController over an in-memory secret store whose API
// points at a closed local port, and the AppScope screens are built with.
// Links the scope opens and the clipboard it reads are the test's.
#include <memory>
#include <string>
#include <vector>

#include "core/features/account/account_api.hpp"
#include "core/controllers/account_controller.hpp"
#include "core/services/vpn_service.hpp"
#include "core/state/app_state.hpp"
#include "core/storage/secure_store.hpp"
#include "core/utils/logger.hpp"
#include "support/fake_engine.hpp"
#include "ui/app_scope.hpp"
#include "ui_fixture.hpp"

namespace zelk::ui::test {

class ScopeUiTest : public OverlayUiTest {
 protected:
  void SetUp() override {
    OverlayUiTest::SetUp();
    vpnLogBuffer().clear();
    zelk::test::useFakeEngine(engine, &madeEngine);
    state = std::make_unique<AppState>();
    state->bindVpnStatus();
    account = std::make_unique<AccountController>(
        *state, secrets,
        AccountDesktop{.openUrl = [this](std::string url) { return record(std::move(url)); },
                       .bringToFront = [this] { ++broughtToFront; }},
        std::make_unique<AccountApi>("http://127.0.0.1:9", HttpClientOptions{.proxy = "DIRECT"}));
    scope = std::make_unique<AppScope>(*state, *account);
    scope->openUrl = [this](std::string url) { return record(std::move(url)); };
    scope->readClipboard = [this]() -> Task<std::string> { co_return clipboard; };
  }
  void TearDown() override {
    delete _window;  // screens go before the objects they watch
    _window = nullptr;
    _host = nullptr;
    settle();
    scope.reset();
    account.reset();
    state.reset();
    VpnService::instance().resetForTests();
    zelk::test::drainLoop();
    vpnLogBuffer().clear();
    OverlayUiTest::TearDown();
  }

  // Adds servers the way a paste does; returns the import's message.
  std::string importKey(const std::string& text) { return run(state->importKey(text)).message; }

  zelk::test::FakeEngine::Script engine;
  zelk::test::FakeEngine* madeEngine = nullptr;
  std::unique_ptr<AppState> state;
  MemorySecureStore secrets;
  std::unique_ptr<AccountController> account;
  std::unique_ptr<AppScope> scope;
  std::vector<std::string> openedUrls;
  std::string clipboard;
  int broughtToFront = 0;

 private:
  Task<bool> record(std::string url) {
    openedUrls.push_back(std::move(url));
    co_return true;
  }
};

}  // namespace zelk::ui::test
