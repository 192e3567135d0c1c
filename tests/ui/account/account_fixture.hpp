#pragma once
// The account screens over the real controller, talking to the stand-in
// account service on 127.0.0.1. Links the application opens are recorded,
// not opened; the payment window is a double that records what it shows.
#include <gtkmm/container.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../scope_fixture.hpp"
#include "core/features/subscriptions/subscription.hpp"
#include "fake_account.hpp"
#include "platform/web_view.hpp"
#include "support/fake_core.hpp"
#include "ui/app_scope.hpp"
#include "ui/features/account/account_web.hpp"

namespace zelk::ui::test {

// The payment window without WebKit: remembers the pages and the clearings.
class RecordingWebView : public platform::WebView {
 public:
  void open(const std::string& url, const Texts&, std::function<void(bool)> done) override {
    pages.push_back(url);
    _answers.push_back(post([done, ok = available] { done(ok); }));
  }
  void clearData() override { ++cleared; }
  bool loaded() const override { return available; }

  bool available = true;
  std::vector<std::string> pages;
  int cleared = 0;

 private:
  std::vector<PostHandle> _answers;
};

class AccountUiTest : public ScopeUiTest {
 protected:
  using Json = nlohmann::ordered_json;

  void TearDown() override {
    delete _window;  // screens go before the controller they watch
    _window = nullptr;
    _host = nullptr;
    settle();
    browser.reset();
    ScopeUiTest::TearDown();
    service.reset();
  }

  // Starts the stand-in with `state` merged into its default state and
  // points a new controller (and the console links) at it.
  void startService(const Json& script = Json::object()) {
    service = std::make_unique<zelk::test::FakeAccountService>(script);
    console = std::make_unique<zelk::test::ScopedEnv>("ZELK_CONSOLE_ORIGIN", service->origin());
    scope.reset();
    account.reset();
    auto recorder = [this](std::string url) -> Task<bool> {
      openedUrls.push_back(std::move(url));
      co_return true;
    };
    account = std::make_unique<AccountController>(
        *state, secrets, AccountDesktop{.openUrl = recorder, .bringToFront = [this] {
                                          ++broughtToFront;
                                        }},
        std::make_unique<AccountApi>(service->origin(), HttpClientOptions{.proxy = "DIRECT"}));
    scope = std::make_unique<AppScope>(*state, *account);
    scope->openUrl = recorder;
    host();
  }

  // Signed in as the stand-in's user, with the account's keys synchronised.
  void signInDirectly() {
    secrets.values[AccountController::kTokenKey] = "token-1";
    KvStore::instance().setString(AccountController::kUserNameKey, "Ada Lovelace");
    run(account->load());
    ASSERT_TRUE(account->token().has_value());
  }

  std::string subscriptionIdOf(int keyId) const {
    return Subscription::idForUrl(service->origin() + "/sub/" + std::to_string(keyId));
  }
  bool hasSubscription(const std::string& id) const {
    for (const Subscription& subscription : state->subscriptions()) {
      if (subscription.id == id) return true;
    }
    return false;
  }

  // Requests of the stand-in to `path`, oldest first.
  std::vector<Json> requestsTo(const std::string& path) {
    std::vector<Json> found;
    for (const Json& request : run(service->requests())) {
      if (request["path"] == path) found.push_back(request);
    }
    return found;
  }

  // Serves the loop, real I/O and virtual time, until `done`; then what is
  // ready at that moment (the views' rebuilds), without moving time on.
  bool until(const std::function<bool()>& done) {
    const bool ok = zelk::test::loopUntil(done, std::chrono::seconds(60));
    runFor(std::chrono::milliseconds(0));
    return ok;
  }

  template <class T>
  T* find(const std::function<bool(T&)>& match = {}) {
    T* found = nullptr;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
      if (found != nullptr) return;
      if (auto* typed = dynamic_cast<T*>(&widget); typed && (!match || match(*typed))) {
        found = typed;
        return;
      }
      if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
        for (Gtk::Widget* child : container->get_children()) walk(*child);
      }
    };
    walk(host());
    return found;
  }

  // Lines of the VPN log that contain `text`.
  int logLines(const std::string& text) const {
    int count = 0;
    for (const VpnLogEntry& entry : vpnLogBuffer()) {
      if (entry.message.find(text) != std::string::npos) ++count;
    }
    return count;
  }

  // No secret of the account reached the VPN log.
  void expectNoSecretsInLog(const std::vector<std::string>& secrets) {
    for (const VpnLogEntry& entry : vpnLogBuffer()) {
      for (const std::string& secret : secrets) {
        EXPECT_EQ(entry.message.find(secret), std::string::npos) << entry.message;
      }
    }
  }

  std::unique_ptr<zelk::test::FakeAccountService> service;
  std::unique_ptr<zelk::test::ScopedEnv> console;
  RecordingWebView webView;
  std::unique_ptr<InAppBrowser> browser;
};

}  // namespace zelk::ui::test
