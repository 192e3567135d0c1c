// bench-links: zelk_ui
// The servers tab and the desktop servers panel over a large store: time
// from construction to the first frame drawn, and how many rows one latency
// result or one new selection changes. Needs a display (run under
// xvfb-run); without one every benchmark reports an error.
#include <benchmark/benchmark.h>
#include <gtkmm/main.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <chrono>
#include <memory>

#include "core/features/account/account_api.hpp"
#include "core/controllers/account_controller.hpp"
#include "core/l10n/l10n.hpp"
#include "core/state/app_state.hpp"
#include "core/storage/kv_store.hpp"
#include "core/storage/secure_store.hpp"
#include "support/temp_dir.hpp"
#include "ui/app_scope.hpp"
#include "ui/features/servers/servers_panel.hpp"
#include "ui/features/servers/servers_screen.hpp"
#include "ui/theme/app_theme.hpp"

namespace {

using namespace zelk;
using namespace zelk::ui;
using Clock = std::chrono::steady_clock;

constexpr const char* kCountries[] = {"de", "nl", "fi", "fr", "gb", "us", "se", "pl", "at", "ch"};

bool gtkReady() {
  static const bool ready = [] {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    Gtk::Main::init_gtkmm_internals();
    AppTheme::instance().install(true);
    return true;
  }();
  return ready;
}

// A store of `servers` servers spread over `subscriptions` subscriptions,
// with an app state and an account over it.
struct World {
  zelk::test::TempDir dir;
  MemorySecureStore secrets;
  std::unique_ptr<AppState> state;
  std::unique_ptr<AccountController> account;
  std::unique_ptr<AppScope> scope;

  World(int servers, int subscriptions) {
    KvStore::setInstance(KvStore::open(dir.file("zelk_store.json"), {}));
    L10n::instance().setLanguage(AppLanguage::en);
    std::vector<Subscription> subs;
    for (int s = 0; s < subscriptions; ++s) {
      Subscription sub;
      sub.url = "https://sub" + std::to_string(s) + ".example/s";
      sub.id = Subscription::idForUrl(sub.url);
      sub.meta.title = "Provider " + std::to_string(s);
      sub.meta.totalBytes = int64_t(100) << 30;
      sub.meta.downloadBytes = int64_t(s) << 30;
      sub.lastUpdatedAt = wallNow();
      subs.push_back(sub);
    }
    std::vector<Profile> profiles;
    for (int i = 0; i < servers; ++i) {
      const Subscription& sub = subs[size_t(i % subscriptions)];
      const std::string country = kCountries[i % 10];
      Profile p;
      p.id = "vless-" + std::to_string(i);
      p.name = "Server " + std::to_string(i);
      p.host = country + std::to_string(i) + ".example." + country;
      p.port = 443;
      p.userId = "b831381d-6324-4d53-ad4f-8cda48b30811";
      p.rawKey = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@" + p.host + ":443#" + p.name;
      p.subscriptionId = sub.id;
      p.subscriptionUrl = sub.url;
      profiles.push_back(p);
    }
    KvStore::instance().setString("saved_subscriptions", Subscription::listToJson(subs));
    KvStore::instance().setString("saved_profiles", Profile::listToJson(profiles));
    state = std::make_unique<AppState>();
    account = std::make_unique<AccountController>(
        *state, secrets, AccountDesktop{},
        std::make_unique<AccountApi>("http://127.0.0.1:9", HttpClientOptions{.proxy = "DIRECT"}));
    scope = std::make_unique<AppScope>(*state, *account);
  }
  ~World() {
    scope.reset();
    account.reset();
    state.reset();
    KvStore::setInstance(nullptr);
  }
};

// Shows `content` in a window of the given size and waits for its first
// frame; returns the time from `start` to the end of that frame's drawing.
double showUntilDrawn(Gtk::Window& window, Gtk::Widget& watched, Clock::time_point start) {
  bool drawn = false;
  auto connection = watched.signal_draw().connect(
      [&drawn](const Cairo::RefPtr<Cairo::Context>&) {
        drawn = true;
        return false;
      },
      true);
  window.show_all();
  while (!drawn) gtk_main_iteration_do(true);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  connection.disconnect();
  return seconds;
}

void drain() {
  while (gtk_events_pending()) gtk_main_iteration_do(false);
}

void BM_ServersTabFirstFrame(benchmark::State& bench) {
  if (!gtkReady()) return bench.SkipWithError("no display");
  World world(int(bench.range(0)), 20);
  size_t built = 0;
  for (auto _ : bench) {
    auto* window = new Gtk::Window();
    window->set_default_size(420, 760);
    const auto start = Clock::now();
    auto* screen = Gtk::make_managed<ServersScreen>(*world.scope, [] {});
    window->add(*screen);
    bench.SetIterationTime(showUntilDrawn(*window, *screen, start));
    built = screen->rowStats().built;
    delete window;
    drain();
  }
  bench.counters["rows_built_first_frame"] = double(built);
}
BENCHMARK(BM_ServersTabFirstFrame)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ServersPanelFirstFrame(benchmark::State& bench) {
  if (!gtkReady()) return bench.SkipWithError("no display");
  World world(int(bench.range(0)), 20);
  for (auto _ : bench) {
    auto* window = new Gtk::Window();
    window->set_default_size(1280, 800);
    const auto start = Clock::now();
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    auto* panel = Gtk::make_managed<ServersPanel>(*world.scope);
    panel->set_halign(Gtk::ALIGN_END);
    panel->set_size_request(440, -1);
    scroller->add(*panel);
    window->add(*scroller);
    bench.SetIterationTime(showUntilDrawn(*window, *panel, start));
    delete window;
    drain();
  }
}
BENCHMARK(BM_ServersPanelFirstFrame)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One change of the state, then the pass that brings the screen up to date:
// its time, and how many rows it changed and built.
template <class View>
void changeAndUpdate(benchmark::State& bench, View& view, World& world, bool selection) {
  // Servers of the first group, whose rows the first frame built.
  const std::vector<Profile> profiles =
      world.state->profilesOf(world.state->subscriptions().front().id);
  size_t updated = 0, built = 0, i = 0;
  for (auto _ : bench) {
    const Profile& p = profiles[(i++ * 7) % 10];
    if (selection) {
      world.state->selected = p;
    } else {
      world.state->latencies[p.id] = int(40 + i % 300);
    }
    const RowStats before = view.rowStats();
    world.state->notifyListeners();
    view.refreshNow();
    updated += view.rowStats().updated - before.updated;
    built += view.rowStats().built - before.built;
  }
  bench.counters["rows_changed_per_update"] = double(updated) / double(bench.iterations());
  bench.counters["rows_built_per_update"] = double(built) / double(bench.iterations());
}

void BM_ServersTabUpdate(benchmark::State& bench) {
  if (!gtkReady()) return bench.SkipWithError("no display");
  World world(int(bench.range(0)), 20);
  auto* window = new Gtk::Window();
  window->set_default_size(420, 760);
  auto* screen = Gtk::make_managed<ServersScreen>(*world.scope, [] {});
  window->add(*screen);
  showUntilDrawn(*window, *screen, Clock::now());
  drain();
  changeAndUpdate(bench, *screen, world, bench.range(1) != 0);
  delete window;
  drain();
}
// Args: servers, 0 = one latency result / 1 = a new selection.
BENCHMARK(BM_ServersTabUpdate)->Args({1000, 0})->Args({1000, 1})->Args({10000, 0})->Unit(benchmark::kMicrosecond);

void BM_ServersPanelUpdate(benchmark::State& bench) {
  if (!gtkReady()) return bench.SkipWithError("no display");
  World world(int(bench.range(0)), 20);
  auto* window = new Gtk::Window();
  window->set_default_size(1280, 800);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  auto* panel = Gtk::make_managed<ServersPanel>(*world.scope);
  scroller->add(*panel);
  window->add(*scroller);
  showUntilDrawn(*window, *panel, Clock::now());
  drain();
  changeAndUpdate(bench, *panel, world, bench.range(1) != 0);
  delete window;
  drain();
}
BENCHMARK(BM_ServersPanelUpdate)->Args({1000, 0})->Args({1000, 1})->Unit(benchmark::kMicrosecond);

}  // namespace
