// Shows the application's real screens in one of a few prepared states and
// writes a screenshot. The store is a scratch one; the VPN runs over the
// engine double and subscriptions come from a local server, so nothing
// leaves the machine.
//
//   zelk_screens --state home-empty|home-connected|servers|add-sheet|subscription-sheet
//                [--light] [--lang en|ru] [--size WxH] --screenshot FILE
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <cstdio>
#include <string>

#include "ui/screenshot.hpp"
#include "core/async/scheduler.hpp"
#include "core/features/account/account_api.hpp"
#include "core/storage/secure_store.hpp"
#include "ui/navigation/navigator.hpp"
#include "core/l10n/l10n.hpp"
#include "core/services/vpn_service.hpp"
#include "core/state/app_state.hpp"
#include "core/storage/kv_store.hpp"
#include "support/app_state_test_access.hpp"
#include "support/fake_engine.hpp"
#include "support/http_server.hpp"
#include "ui/app.hpp"
#include "ui/app_scope.hpp"
#include "ui/features/servers/server_sheets.hpp"
#include "ui/features/shell/app_shell.hpp"
#include "ui/features/shell/mobile_shell.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/startup.hpp"
#include "ui/theme/app_theme.hpp"
#include "ui/theme/assets.hpp"

namespace {

using namespace zelk;
using namespace std::chrono_literals;

// The plain-text body served at /sub, one key per line, with the server's display name after the
// #.
constexpr const char* kSubscriptionBody =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@nl1.example.net:443?security=tls#🇳🇱 Amsterdam\n"
    "vless://b831381d-6324-4d53-ad4f-8cda48b30812@de1.example.net:443?security=tls#🇩🇪 Frankfurt\n"
    "trojan://secret@fi1.example.net:443#🇫🇮 Helsinki\n"
    "hysteria2://secret@us1.example.net:443#🇺🇸 New York\n";
// Imported directly as pasted text, so the lists also hold servers that did not come from the
// subscription.
constexpr const char* kKeys =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30813@tr1.example.net:443?security=tls#🇹🇷 Istanbul\n"
    "trojan://secret@jp1.example.net:443#🇯🇵 Tokyo";


// Puts the state into the wanted shape; runs on the loop.
Task<void> prepare(ui::AppRoot& root, test::LocalHttpServer& server, std::string state) {
  // A coroutine that can outlive the call that started it: state is therefore taken by value,
  // while root and server must stay alive until it ends. A state name it does not know still gets
  // the imports, but no navigation.
  AppState& app = root.state();
  if (state == "home-empty") co_return;
  co_await app.importKey(server.url("/sub"));
  co_await app.importKey(kKeys);
  const auto subs = app.subscriptions();
  if (!subs.empty()) {
    const auto servers = app.profilesOf(subs.front().id);
    if (!servers.empty()) co_await app.switchToProfile(servers.front());
    int latency = 38;
    // Fixed figures keep screenshots alike: the first profile gets 38 + 27 = 65, the next 92, then
    // 119.
    for (const auto& profile : app.profiles()) AppStateTestAccess::latencies(app)[profile.id] = (latency += 27);
    // The latencies were written straight into the state's map, so the listeners have to be told
    // by hand.
    app.notifyListeners();
  }
  if (state == "home-connected") {
    co_await app.connect();
    co_return;
  }
  if (state == "servers" && !root.shell().desktop() && root.shell().mobile() != nullptr) {
    root.shell().mobile()->select(1);
  }
  // The sheet is not awaited, so prepare finishes while it is still open.
  if (state == "add-sheet") (void)ui::showAddServerSheet(root.navigator(), root.scope());
  if (state == "subscription-sheet" && !subs.empty()) {
    (void)ui::showSubscriptionSheet(root.navigator(), root.scope(), subs.front().id);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults for options that are not given. An unknown option, or one missing its value at the
  // end, is ignored.
  bool light = false;
  std::string language = "en", screenshot, state = "home-empty";
  int width = 420, height = 760;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--light") {
      light = true;
    } else if (arg == "--lang" && i + 1 < argc) {
      language = argv[++i];
    } else if (arg == "--size" && i + 1 < argc) {
      // A partial match counts: "800" changes only the width, and text that does not start with a
      // number leaves both defaults.
      std::sscanf(argv[++i], "%dx%d", &width, &height);
    } else if (arg == "--screenshot" && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (arg == "--state" && i + 1 < argc) {
      state = argv[++i];
    }
  }
  gtk_init(&argc, &argv);
  // GTK was started through its C function and not through a Gtk::Main object, so gtkmm's own type
  // wrappers have to be set up separately.
  Gtk::Main::init_gtkmm_internals();
  ui::registerBundledFonts(ui::assetFile("assets/fonts"));

  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char scratch[] = "/tmp/zelk-screens.XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  KvStore::setInstance(KvStore::open(std::string(scratch) + "/zelk_store.json", {}));
  L10n::instance().setLanguage(language == "ru" ? AppLanguage::ru : AppLanguage::en);
  auto& theme = ui::AppTheme::instance();
  theme.install(false);
  theme.setDark(!light, false);

  test::FakeEngine::Script engine;
  test::useFakeEngine(engine);
  test::LocalHttpServer server;
  // Registered before prepare can import the subscription. The figures are bytes: 2 GiB up and 18
  // GiB down, so 20 of 100 GiB are used.
  server.on("/sub", [](const test::ServedRequest&) {
    test::Reply reply{.body = kSubscriptionBody};
    reply.headers.add("profile-title", "Dovo Premium");
    reply.headers.add("subscription-userinfo",
                      "upload=2147483648; download=19327352832; total=107374182400; "
                      "expire=1893456000");
    return reply;
  });

  Gtk::Window window;
  window.set_default_size(width, height);
  ui::AppRoot root(ui::AppFacilities{});
  window.add(root.widget());
  window.show_all();
  // Without --screenshot this is what ends the loop: the window stays open until it is closed.
  window.signal_hide().connect([] { gtk_main_quit(); });

  // Declared after root, server and engine, and closed below while they still exist, because the
  // spawned task refers to root and server.
  TaskScope work;
  int status = 0;
  Timer start = Scheduler::current().after(300ms, [&] { work.spawn(prepare(root, server, state)); });
  // Declared outside the if so that the timer is still held while gtk_main runs. The picture is
  // taken 1500 ms from here, about 1200 ms after prepare starts, however far prepare has got.
  Timer shot;
  if (!screenshot.empty()) {
    shot = Scheduler::current().after(1500ms, [&] {
      if (!ui::test::writeScreenshot(window, screenshot)) {
        std::fprintf(stderr, "screens: cannot write %s\n", screenshot.c_str());
        // A failed write still quits the loop, and the process then exits with 1.
        status = 1;
      }
      gtk_main_quit();
    });
  }
  gtk_main();
  work.close();
  // The service is a process-wide instance, so it is reset after the work is closed and before the
  // locals of main are destroyed.
  VpnService::instance().resetForTests();
  return status;
}
