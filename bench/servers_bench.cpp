// bench-links: zelk_ui
// The servers tab and the desktop servers panel over a large store: time
// from construction to the first frame drawn, and how many rows one latency
// result or one new selection changes. Needs a display (run under
// xvfb-run); without one every benchmark reports an error.
#include <benchmark/benchmark.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/main.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

#include "core/async/task_scope.hpp"
#include "core/features/account/account_api.hpp"
#include "core/controllers/account_controller.hpp"
#include "core/l10n/l10n.hpp"
#include "core/services/vpn_service.hpp"
#include "core/state/app_state.hpp"
#include "core/storage/kv_store.hpp"
#include "core/storage/secure_store.hpp"
#include "support/app_state_test_access.hpp"
#include "support/fake_engine.hpp"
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

// Runs `change`, then the loop until `watched` has drawn a frame; the time
// from `start` to the end of that frame's drawing, in seconds.
double untilDrawn(Gtk::Widget& watched, const std::function<void()>& change,
                  Clock::time_point start) {
  bool drawn = false;
  auto connection = watched.signal_draw().connect(
      [&drawn](const Cairo::RefPtr<Cairo::Context>&) {
        drawn = true;
        return false;
      },
      true);
  change();
  while (!drawn) gtk_main_iteration_do(true);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  connection.disconnect();
  return seconds;
}

// Shows the window and waits for the first frame of `watched`.
double showUntilDrawn(Gtk::Window& window, Gtk::Widget& watched, Clock::time_point start) {
  return untilDrawn(watched, [&window] { window.show_all(); }, start);
}

void drain() {
  while (gtk_events_pending()) gtk_main_iteration_do(false);
}

// A new servers tab in a narrow window, drawn once, and the time that took.
struct ShownTab {
  std::unique_ptr<Gtk::Window> window;
  ServersScreen* screen;
  double seconds;
};
ShownTab showServersTab(World& world) {
  auto window = std::make_unique<Gtk::Window>();
  window->set_default_size(420, 760);
  const auto start = Clock::now();
  auto* screen = Gtk::make_managed<ServersScreen>(*world.scope, [] {});
  window->add(*screen);
  const double seconds = showUntilDrawn(*window, *screen, start);
  return ShownTab{std::move(window), screen, seconds};
}

void BM_ServersTabFirstFrame(benchmark::State& bench) {
  if (!gtkReady()) return bench.SkipWithError("no display");
  World world(int(bench.range(0)), 20);
  size_t built = 0;
  for (auto _ : bench) {
    ShownTab tab = showServersTab(world);
    bench.SetIterationTime(tab.seconds);
    built = tab.screen->rowStats().built;
    tab.window.reset();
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

// Runs the loop until `done`, at most `limit`; whether it came true.
bool serveUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    gtk_main_iteration_do(false);
    if (!gtk_events_pending()) g_usleep(200);
  }
  return true;
}

// A large store still opens, scrolls and connects: the servers tab's first
// frame, then the list flung to its very end in about 50 frames (rows are
// built as they come into view and let go far behind it), then a tap on the last server and a
// connect over the engine double. The iteration time is the whole walk; the
// counters split it.
void BM_ServersTabOpenScrollConnect(benchmark::State& bench) {
  if (!gtkReady()) return bench.SkipWithError("no display");
  zelk::test::FakeEngine::Script engine;
  zelk::test::useFakeEngine(engine);
  auto owned = std::make_unique<World>(int(bench.range(0)), 20);
  World& world = *owned;
  world.state->bindVpnStatus();
  const std::string lastId = world.state->profilesOf(world.state->subscriptions().back().id).back().id;
  double openMs = 0, scrollMs = 0, worstFrameMs = 0, connectMs = 0;
  size_t frames = 0, built = 0, live = 0;
  // The last tenth of the fling against the first: a list whose cost grows
  // with the distance scrolled shows it here.
  std::vector<double> frameTimes;
  for (auto _ : bench) {
    ShownTab tab = showServersTab(world);
    ServersScreen* screen = tab.screen;
    openMs += tab.seconds * 1000;

    Gtk::ScrolledWindow* scroller = nullptr;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
      if (auto* found = dynamic_cast<Gtk::ScrolledWindow*>(&widget)) scroller = found;
      if (auto* container = dynamic_cast<Gtk::Container*>(&widget); container && !scroller) {
        for (Gtk::Widget* child : container->get_children()) walk(*child);
      }
    };
    walk(*screen);
    auto adjustment = scroller->get_vadjustment();
    // A fling to the end in about kScrollSteps frames (a page per frame over
    // 10,000 rows takes minutes), until nothing is left below.
    constexpr double kScrollSteps = 50;
    const double step = std::max(adjustment->get_page_size(),
                                 (adjustment->get_upper() - adjustment->get_page_size()) / kScrollSteps);
    while (adjustment->get_value() + adjustment->get_page_size() < adjustment->get_upper()) {
      const double next = std::min(adjustment->get_value() + step,
                                   adjustment->get_upper() - adjustment->get_page_size());
      const double frameMs =
          untilDrawn(*screen, [&] { adjustment->set_value(next); }, Clock::now()) * 1000;
      scrollMs += frameMs;
      worstFrameMs = std::max(worstFrameMs, frameMs);
      frameTimes.push_back(frameMs);
      ++frames;
    }
    if (!serveUntil([&] { return screen->rowFor(lastId) != nullptr; }, std::chrono::seconds(10))) {
      bench.SkipWithError("the last server's row was never built");
      break;
    }
    built = screen->rowStats().built;
    // Row widgets alive after the fling (head rows included): what every
    // later frame lays out.
    live = 0;
    std::function<void(Gtk::Widget&)> count = [&](Gtk::Widget& widget) {
      if (dynamic_cast<KeyedRow*>(&widget) != nullptr) ++live;
      if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
        for (Gtk::Widget* child : container->get_children()) count(*child);
      }
    };
    count(*screen);

    const auto tapped = Clock::now();
    screen->rowFor(lastId)->tap();
    TaskScope connecting;
    connecting.spawn(world.state->connect());
    const bool connected = serveUntil(
        [&] {
          return world.state->status() == ConnectionStatus::connected && world.state->selected() &&
                 world.state->selected()->id == lastId;
        },
        std::chrono::seconds(30));
    connectMs += std::chrono::duration<double, std::milli>(Clock::now() - tapped).count();
    if (!connected) {
      bench.SkipWithError("never connected");
      break;
    }
    connecting.spawn(world.state->disconnect());
    serveUntil([&] { return world.state->status() == ConnectionStatus::disconnected; },
               std::chrono::seconds(30));
    tab.window.reset();
    drain();
  }
  const double n = double(bench.iterations());
  bench.counters["open_ms"] = openMs / n;
  bench.counters["scroll_frames"] = double(frames) / n;
  bench.counters["scroll_frame_mean_ms"] = frames ? scrollMs / double(frames) : 0;
  bench.counters["scroll_frame_worst_ms"] = worstFrameMs;
  const size_t tenth = std::max<size_t>(1, frameTimes.size() / 10);
  if (frameTimes.size() >= tenth) {
    auto mean = [tenth](auto from) { return std::accumulate(from, from + long(tenth), 0.0) / double(tenth); };
    bench.counters["scroll_first_tenth_mean_ms"] = mean(frameTimes.begin());
    bench.counters["scroll_last_tenth_mean_ms"] = mean(frameTimes.end() - long(tenth));
  }
  bench.counters["rows_built"] = double(built);
  bench.counters["rows_live"] = double(live);
  bench.counters["tap_to_connected_ms"] = connectMs / n;
  owned.reset();  // the state goes before the service it listens to
  VpnService::instance().resetForTests();
}
BENCHMARK(BM_ServersTabOpenScrollConnect)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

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
      AppStateTestAccess::setSelected(*world.state, p);
    } else {
      AppStateTestAccess::latencies(*world.state)[p.id] = int(40 + i % 300);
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
  ShownTab tab = showServersTab(world);
  drain();
  changeAndUpdate(bench, *tab.screen, world, bench.range(1) != 0);
  tab.window.reset();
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
