/*
 * Drives AppState on virtual time against a local HTTP server that hands out subscriptions and a
 * fake engine in place of the core. A test acts through the state, whose connects reach the engine
 * through the VpnService singleton, and then reads back profiles, messages, recorded engine calls
 * or a timeline. The store, language, log buffer and service are shared by the whole process, so
 * the fixture prepares them before it creates the state and restores them once the state is gone.
 * The server's body and the engine's script are fixture members, so a test steers later replies
 * and measurements by assigning to them. Tests that bring the tunnel up call bindVpnStatus first,
 * so that the state follows the service.
 */
#include "core/state/app_state.hpp"
#include "core/state/app_state_recovery.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "core/l10n/l10n.hpp"
#include "core/net/http_client.hpp"
#include "core/services/vpn_service.hpp"
#include "core/storage/kv_store.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"
#include "support/app_state_test_access.hpp"
#include "support/fake_engine.hpp"
#include "support/fake_loop.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::ServedRequest;

// The UUID is the same in each link, so the servers differ by host and name alone. No line break
// is added: callers join several links with "\n" themselves.
std::string vless(const std::string& host, const std::string& name) {
  return "vless://b831381d-6324-4d53-ad4f-8cda48b30811@" + host + ":443?security=tls#" + name;
}

struct AppStateTest : test::FakeLoopTest {
  test::TempDir dir;
  test::LocalHttpServer server;
  HttpClient client{HttpClientOptions{.proxy = "DIRECT"}};
  // Shared with the engine made from it: the calls and configurations it records are read back
  // here. They add up over reconnects, so a test either clears them or compares with an earlier
  // count.
  test::FakeEngine::Script engine;
  // Not owned: the service holds the engine. Null until the service first asks the factory for
  // one, so a connect has to come before any crash() through it.
  test::FakeEngine* madeEngine = nullptr;
  // What /sub serves at the moment. The handler copies it on each request, so a new value shows at
  // the next import or refresh.
  std::string body =
      vless("a.example", "A") + "\n" + vless("b.example", "B") + "\n" + vless("c.example", "C");
  std::unique_ptr<AppState> state;

  // The store has to be in place before AppState is constructed, because the constructor loads the
  // saved profiles and settings from it. English is fixed because the tests compare whole
  // messages.
  AppStateTest() {
    KvStore::setInstance(KvStore::open(dir.file("zelk_store.json"), {}));
    L10n::instance().setLanguage(AppLanguage::en);
    vpnLogBuffer().clear();
    VpnService& service = VpnService::instance();
    service.resetForTests();
    service.setEngineFactory([this] {
      auto made = std::make_unique<test::FakeEngine>(engine);
      madeEngine = made.get();
      return made;
    });
    // Instead of a real configuration, writes down which servers the session got and which is
    // pinned, so that a test can compare the text. nlohmann::json sorts its keys, so "selected"
    // comes before "servers"; without a pinned server "selected" is "auto".
    service.setConfigBuilder([](VpnSession session) -> Task<std::string> {
      nlohmann::json tags = nlohmann::json::array();
      for (const Profile& p : session.servers) tags.push_back(p.id);
      co_return nlohmann::json{{"servers", tags},
                               {"selected", session.selectedTag.value_or("auto")}}
          .dump();
    });
    server.on("/sub", [this](const ServedRequest&) {
      Reply reply;
      reply.body = body;
      // This title becomes the subscription's name in the import message.
      reply.headers = {{"profile-title", "Main"}};
      return reply;
    });
    state = std::make_unique<AppState>();
    state->setHttpClient(&client);
  }
  // The state goes first, while the service, the loop and the store it uses still exist. The loop
  // is drained before the store is taken away, so that work still queued does not run without one.
  ~AppStateTest() override {
    state.reset();
    VpnService::instance().resetForTests();
    test::drainLoop();
    L10n::instance().setLanguage(AppLanguage::system);
    KvStore::setInstance(nullptr);
  }

  ImportResult importSub() { return run(state->importSubscription(server.url("/sub"))); }
  // Returns the names, not the ids, in the order given: a test can spell out names, whereas it has
  // to read ids back from the state.
  std::vector<std::string> ids(const std::vector<Profile>& profiles) {
    std::vector<std::string> out;
    for (const auto& p : profiles) out.push_back(p.name);
    return out;
  }
  // A start takes 0.1 s of virtual time with the fake engine, so 200 ms are enough to see it
  // connected. A failed ASSERT here leaves only this helper; the calling test goes on. Needs
  // bindVpnStatus and a selected server.
  void connect() {
    run(state->connect());
    runFor(200ms);
    ASSERT_EQ(state->status(), ConnectionStatus::connected);
  }
};

// Each link is put in front of the list, so X then Y ends as Y, X, while the selection stays with
// X, the first one added to an empty list. A single link is reported by name, several by their
// number.
TEST_F(AppStateTest, TwoKeysPastedAsTwoLines) {
  const ImportResult result =
      run(state->importKey(vless("x.example", "X") + "\n" + vless("y.example", "Y")));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Servers added: 2");
  EXPECT_EQ(ids(state->profiles()), (std::vector<std::string>{"Y", "X"}));
  EXPECT_EQ(state->selected()->name, "X");
  EXPECT_EQ(run(state->importKey("hello")).message, "Unsupported key format.");
  EXPECT_EQ(run(state->importKey(vless("z.example", "Z"))).message, "Added: Z");
}

TEST_F(AppStateTest, DirectProbesOfHysteria2ServersLeaveNoFigureAndNothingDangling) {
  // Closed local ports: the TCP probes fail at once. Under ASan the first
  // of these probes used a set the callback's temporary had freed.
  run(state->importKey(
      "vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:9?security=tls#V\n"
      "hysteria2://secret@127.0.0.1:9#H"));
  ASSERT_EQ(state->profiles().size(), 2u);
  // The second round starts with the figures of the first already stored, so it also shows that a
  // repeat neither adds an entry for H nor loses the one for V.
  for (int round = 0; round < 2; ++round) {
    run(state->probeLatencies(state->profiles()));
    std::map<std::string, int> byName;
    for (const auto& p : state->profiles()) {
      if (state->latencies().count(p.id)) byName[p.name] = state->latencies().at(p.id);
    }
    // -2 is the figure of a failed TCP probe. Hysteria2 runs over UDP, so a TCP probe tells
    // nothing about H, and it must have no entry at all, not a failed one.
    EXPECT_EQ(byName, (std::map<std::string, int>{{"V", -2}})) << "round " << round;
  }
}

TEST_F(AppStateTest, SubscriptionImportedTwiceIsUpdatedInPlace) {
  run(state->importKey(vless("own.example", "Own")));
  const ImportResult first = importSub();
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.message, "Subscription “Main”: 3 servers");
  // The subscription's servers keep their own order and go ahead of the server pasted earlier; the
  // selection moves from Own to the first of them.
  EXPECT_EQ(ids(state->profiles()), (std::vector<std::string>{"A", "B", "C", "Own"}));
  EXPECT_EQ(state->selected()->name, "A");
  // B is the one server that both the old and the new body contain. A or C would vanish with the
  // update and take the selection along.
  run(state->switchToProfile(state->profiles()[1]));
  body = vless("b.example", "B") + "\n" + vless("d.example", "D");
  // The spaces around the address must be dropped before it is compared with the stored one;
  // otherwise this would count as a second subscription.
  const ImportResult second = run(state->importSubscription(" " + server.url("/sub") + " "));
  EXPECT_EQ(second.message, "Subscription updated: 2 servers");
  EXPECT_EQ(state->subscriptions().size(), 1u);
  EXPECT_EQ(ids(state->profiles()), (std::vector<std::string>{"B", "D", "Own"}));
  EXPECT_EQ(state->selected()->name, "B") << "the selection survives an update that keeps it";
}

// Each user action changes several keys (servers, subscriptions, selection,
// automatic choice) and reaches the disk in one write, so a crash leaves the
// state from before it or after it, never a part.
TEST_F(AppStateTest, EveryActionIsOneWrite) {
  KvStore& store = KvStore::instance();
  // Set beforehand so that creating it during the import does not count as a change or a write of
  // that action.
  store.setString("subscription_hwid", "0123456789abcdef");  // made once per installation
  // Filled in by the import below and read by later actions through the reference, so the order of
  // the table matters.
  std::string subscription;
  const std::vector<std::pair<const char*, std::function<void()>>> actions = {
      {"paste of three links",
       [&] {
         run(state->importKey(vless("x.example", "X") + "\n" + vless("y.example", "Y") + "\n" +
                              vless("z.example", "Z")));
       }},
      {"import of a subscription",
       [&] {
         ASSERT_TRUE(importSub().ok);
         subscription = state->subscriptions()[0].id;
       }},
      {"automatic choice", [&] { run(state->selectAuto(subscription)); }},
      {"paste of one link", [&] { run(state->importKey(vless("w.example", "W"))); }},
      {"choice of a server",
       [&] { run(state->switchToProfile(state->profilesOf(subscription)[0])); }},
      {"refresh that changes the servers",
       [&] {
         // The refresh has to bring something new, here D in and A and C out, or the file would
         // stay the same and the comparison below would fail.
         body = vless("b.example", "B") + "\n" + vless("d.example", "D");
         run(state->refreshSubscription(subscription));
       }},
      {"removal of the selected subscription",
       [&] { run(state->removeSubscription(subscription)); }},
      {"removal of a server", [&] { state->removeProfile(state->profiles()[0].id); }},
  };
  for (const auto& [name, act] : actions) {
    // Puts anything still pending on disk first, so that the text and the write count taken next
    // belong to this action alone.
    store.flush();
    const std::string before = test::readFile(store.path());
    const uint64_t writes = store.writes();
    act();
    // Forces the pending write out. If an action had already written part of its changes by
    // itself, this would make it two.
    store.flush();
    EXPECT_NE(test::readFile(store.path()), before) << name;
    EXPECT_EQ(store.writes() - writes, 1u) << name;
  }
  // W was pasted last and so stood first when profiles()[0] was removed; the subscription took its
  // own servers with it. The three links of the first paste remain, newest first.
  EXPECT_EQ(ids(state->profiles()), (std::vector<std::string>{"Z", "Y", "X"}));
}

TEST_F(AppStateTest, ImportFailuresStoreNothing) {
  server.on("/html", [](const ServedRequest&) { return Reply{.body = "<html>nope</html>"}; });
  // No handler is registered for this path, so the server answers 404.
  const ImportResult missing = run(state->importSubscription(server.url("/missing")));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.message,
            "Failed to load subscription: Exception: Connection error: Exception: Failed to load "
            "config: HTTP 404");
  const ImportResult html = run(state->importSubscription(server.url("/html")));
  EXPECT_EQ(html.message,
            "The server returned the subscription as HTML – the app can't read this format. See "
            "Settings → Logs for details.");
  // A failed import must not leave an empty subscription behind either.
  EXPECT_TRUE(state->subscriptions().empty());
  EXPECT_TRUE(state->profiles().empty());
}

TEST_F(AppStateTest, DueAfterTwentyFourHoursAndFailedRefreshKeepsServers) {
  importSub();
  // Counting requests shows whether a refresh was tried at all, which the server list could not
  // tell: it looks the same after a skipped and after a failed refresh.
  const auto requestsAfterImport = server.requests().size();
  runFor(23h);
  run(state->refreshDueSubscriptions());
  EXPECT_EQ(server.requests().size(), requestsAfterImport) << "not due after 23 hours";
  // 23 h + 1 h brings the age to the 24 hours at which a refresh is due.
  runFor(1h);
  // Makes the due refresh fail after its request has been answered, so that the old servers are at
  // stake.
  body = "<html></html>";
  run(state->refreshDueSubscriptions());
  EXPECT_EQ(server.requests().size(), requestsAfterImport + 1);
  const Subscription sub = state->subscriptions().at(0);
  EXPECT_EQ(sub.lastError,
            "The server returned the subscription as HTML – the app can't read "
            "this format. See Settings → Logs for details.");
  EXPECT_EQ(state->profiles().size(), 3u);
}

TEST_F(AppStateTest, RefreshFaultsKeepTheServersAndRecordTheError) {
  // Starts as a good reply, so that the import succeeds and there are three servers to lose. The
  // handler holds it by reference, and each case below replaces it.
  Reply faulty{.body = body};
  server.on("/faulty", [&](const ServedRequest&) { return faulty; });
  ASSERT_TRUE(run(state->importSubscription(server.url("/faulty"))).ok);
  const std::string id = state->subscriptions().at(0).id;
  const std::string prefix = "Exception: Connection error: ";
  // Spelled out: "Exception: Connection error: Exception: ". Cases that expect only the shorter
  // prefix leave the wording of the cause open.
  const std::string failed = prefix + "Exception: ";
  const std::string unreadable =
      " – the app can't read this format. See Settings → Logs for details.";
  // Each text is the start of the expected error, not the whole of it. 50 << 20 is 52428800 bytes,
  // more than three times the limit of 16777216. The case with the expiry date has a good body: a
  // header out of range is enough to reject the reply. The redirect leads back to its own address
  // and so never reaches a body.
  const std::pair<Reply, std::string> cases[] = {
      {Reply{.status = 404}, failed + "Failed to load config: HTTP 404"},
      {Reply{.status = 500, .body = "oops"}, failed + "Failed to load config: HTTP 500"},
      {Reply{.body = "  \n "}, failed + "Received empty config from server"},
      {Reply{.body = "<html><body>Login</body></html>"},
       "The server returned the subscription as HTML" + unreadable},
      {Reply{.body = "proxies:\n  - name: a"},
       "The server returned the subscription as YAML" + unreadable},
      {Reply{.body = "{\"outbounds\": []}"},
       "The server returned the subscription as JSON" + unreadable},
      {Reply{.body = "YWJjZGVm"}, "The subscription has no supported servers."},
      {Reply{.body = "dmxlc3M6Ly9=%%%"},
       "The server returned the subscription as unknown format" + unreadable},
      {Reply{.body = std::string(50 << 20, 'a')},
       failed + "Response body is larger than 16777216 bytes"},
      {Reply{.headers = {{"subscription-userinfo",
                          "upload=0; download=0; total=1; expire=99999999999999"}},
             .body = body},
       prefix + "expire 99999999999999 is out of range"},
      {Reply{.status = 302, .headers = {{"Location", server.url("/faulty")}}}, prefix},
      {Reply{.hold = true}, prefix},
  };
  for (const auto& [reply, error] : cases) {
    faulty = reply;
    run(state->refreshSubscription(id));
    const Subscription sub = state->subscriptions().at(0);
    ASSERT_TRUE(sub.lastError.has_value()) << error;
    EXPECT_EQ(sub.lastError->substr(0, error.size()), error);
    // Where the expected text is the bare prefix, the comparison above would also pass for an
    // error without a cause; this one would not.
    EXPECT_GT(sub.lastError->size(), prefix.size()) << "a cause follows the prefix";
    EXPECT_EQ(state->profiles().size(), 3u) << error;
    // The mark of a running refresh has to be cleared on failure too, or the subscription would
    // look busy for good.
    EXPECT_FALSE(state->isRefreshing(id));
  }
}

TEST_F(AppStateTest, RefreshReloadsTheTunnelOnlyWhenTheServerSetChanged) {
  importSub();
  state->bindVpnStatus();
  connect();
  const std::string id = state->subscriptions().at(0).id;
  const auto starts = std::count(engine.calls.begin(), engine.calls.end(), "start");
  // The body is unchanged, so the servers come back the same and the running tunnel must be left
  // alone.
  run(state->refreshSubscription(id));
  EXPECT_EQ(std::count(engine.calls.begin(), engine.calls.end(), "start"), starts);
  // A fourth server is not part of the running configuration, which therefore has to be built and
  // started again: exactly one more start.
  body += "\n" + vless("d.example", "D");
  run(state->refreshSubscription(id));
  runFor(200ms);
  EXPECT_EQ(std::count(engine.calls.begin(), engine.calls.end(), "start"), starts + 1);
  EXPECT_EQ(state->status(), ConnectionStatus::connected);
}

TEST_F(AppStateTest, SwitchingInsideAndOutsideTheRunningConfiguration) {
  importSub();
  run(state->importKey(vless("own.example", "Own")));
  // Puts the selection on a subscription server, so that the running configuration holds its three
  // servers and not the pasted one.
  run(state->switchToProfile(state->profilesOf(state->subscriptions()[0].id)[0]));
  state->bindVpnStatus();
  connect();
  const auto servers = state->profilesOf(state->subscriptions()[0].id);
  engine.calls.clear();
  // This server is already in the running configuration, so the engine is only told to select it;
  // no new start may appear among the calls.
  run(state->switchToProfile(servers[2]));
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"select:" + servers[2].id}));
  run(state->selectAuto(state->subscriptions()[0].id));
  EXPECT_EQ(engine.calls.back(), "select:auto");
  EXPECT_TRUE(state->autoSelect());
  engine.calls.clear();
  // The pasted server is outside the running configuration, so selecting cannot reach it and the
  // engine has to be started with a new one.
  run(state->switchToProfile(state->standaloneProfiles()[0]));
  runFor(200ms);
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"init", "start"})) << "a full reconnect";
  EXPECT_EQ(engine.configs.back(), R"({"selected":")" + state->selected()->id + R"(","servers":[")" +
                                       state->selected()->id + R"("]})");
}

TEST_F(AppStateTest, HealthCheckSwitchesAtMostTwice) {
  importSub();
  const auto servers = state->profilesOf(state->subscriptions()[0].id);
  std::vector<std::string> notices;
  auto listening = state->notices().listen([&](const std::string& n) { notices.push_back(n); });
  state->bindVpnStatus();
  // -1 stands for a server that does not answer. With all three silent there is nothing to switch
  // to, so the selection stays and the user is told nothing.
  engine.delays = {{servers[0].id, -1}, {servers[1].id, -1}, {servers[2].id, -1}};
  connect();
  runFor(10s);
  EXPECT_TRUE(notices.empty()) << "no replacement answers";
  EXPECT_EQ(state->selected()->id, servers[0].id);

  run(state->disconnect());
  // A is silent, and C with 40 beats B with 80: the first switch goes to C.
  engine.delays = {{servers[0].id, -1}, {servers[1].id, 80}, {servers[2].id, 40}};
  connect();
  runFor(3s + 500ms);
  EXPECT_EQ(state->selected()->id, servers[2].id);
  // Now C is silent, and A with 30 beats B with 80: the second switch goes back to A.
  engine.delays = {{servers[0].id, 30}, {servers[1].id, 80}, {servers[2].id, -1}};
  runFor(3s + 500ms);
  EXPECT_EQ(state->selected()->id, servers[0].id);
  // A is silent again and C would answer in 10, but both switches of this connect are used up, so
  // A stays selected.
  engine.delays = {{servers[0].id, -1}, {servers[1].id, 80}, {servers[2].id, 10}};
  runFor(10s);
  EXPECT_EQ(state->selected()->id, servers[0].id) << "two automatic switches per connect";
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], "“A” isn’t responding – switched to “C”");
  EXPECT_EQ(notices[1], "“C” isn’t responding – switched to “A”");
}

TEST_F(AppStateTest, AHealthCheckOvertakenByADisconnectDoesNothing) {
  importSub();
  const auto servers = state->profilesOf(state->subscriptions()[0].id);
  state->bindVpnStatus();
  // A check that ran to its end would move to C, the fastest one answering. That makes a late
  // result visible in the selection.
  engine.delays = {{servers[0].id, -1}, {servers[1].id, 80}, {servers[2].id, 40}};
  connect();
  while (engine.calls.back() != "urlTest") runFor(5ms);
  run(state->disconnect());  // while the check measures
  // Long enough for the overtaken measurement to come back; its result must neither change the
  // selection nor start the engine again.
  runFor(10s);
  EXPECT_EQ(state->selected()->id, servers[0].id);
  EXPECT_EQ(state->status(), ConnectionStatus::disconnected);
  EXPECT_EQ(std::count(engine.calls.begin(), engine.calls.end(), "start"), 1);
}

// The recovery as the application wires it: the tunnel check measures the
// pinned server through the service, and a restart goes through the state.
TEST_F(AppStateTest, AfterANetworkChangeOnlyASilentTunnelIsRestarted) {
  importSub();
  const auto servers = state->profilesOf(state->subscriptions()[0].id);
  std::vector<std::string> notices;
  auto listening = state->notices().listen([&](const std::string& n) { notices.push_back(n); });
  state->bindVpnStatus();
  auto watch = std::make_unique<NetworkWatch>();
  // Taken before the pointer is moved away. The object itself stays where it is, so the reference
  // holds as long as the recovery does.
  NetworkWatch& network = *watch;
  // There is no bus at this path, so no sleep signal can arrive and the network changes below are
  // the only trigger.
  AppStateRecovery recovery(
      *state, std::make_unique<SleepMonitor>("unix:path=" + dir.file("no-bus")), std::move(watch));
  engine.delays = {{servers[0].id, 40}, {servers[1].id, 80}, {servers[2].id, 60}};
  connect();
  // Lets the health check that follows a connect finish first, so that it does not mix with the
  // one after the network change.
  runFor(5s);
  const auto starts = [&] { return std::count(engine.calls.begin(), engine.calls.end(), "start"); };

  network.changed(true);
  runFor(10s);
  EXPECT_EQ(starts(), 1) << "the tunnel answers";
  EXPECT_EQ(notices, std::vector<std::string>{});

  // All servers go silent, not only the pinned one: the health check after the restart then finds
  // no replacement, and A stays selected without a second notice.
  engine.delays = {{servers[0].id, -1}, {servers[1].id, -1}, {servers[2].id, -1}};
  network.changed(true);
  runFor(10s);
  EXPECT_EQ(starts(), 2);
  EXPECT_EQ(state->status(), ConnectionStatus::connected);
  EXPECT_EQ(state->selected()->id, servers[0].id);
  EXPECT_EQ(notices, std::vector<std::string>{"The network changed: reconnecting"});
}

TEST_F(AppStateTest, RemovingTheSelectedSubscriptionWhileConnectedDisconnects) {
  importSub();
  run(state->importKey(vless("own.example", "Own")));
  run(state->switchToProfile(state->profilesOf(state->subscriptions()[0].id)[0]));
  state->bindVpnStatus();
  connect();
  const std::string id = state->subscriptions()[0].id;
  // No profile has this id, so the figure goes only if the removal matches the subscription's id
  // at the front of the key. The next key has to survive.
  AppStateTestAccess::latencies(*state)[id + "-x"] = 5;
  AppStateTestAccess::latencies(*state)["other"] = 7;
  run(state->removeSubscription(id));
  EXPECT_EQ(state->status(), ConnectionStatus::disconnected);
  // The selection falls back to the server that is left, but the tunnel is not started with it.
  EXPECT_EQ(state->selected()->name, "Own");
  EXPECT_EQ(state->latencies(), (std::map<std::string, int>{{"other", 7}}));
}

TEST_F(AppStateTest, ConnectWithoutSelectionAndStartFailures) {
  try {
    run(state->connect());
    FAIL();
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Bad state: Нет выбранного сервера");
  }
  run(state->importKey(vless("x.example", "X")));
  // Makes the engine's start throw. The state has to return to disconnected by itself here, as
  // bindVpnStatus was not called.
  engine.startError = "xray not found. Reinstall Dovo VUR.";
  EXPECT_THROW(run(state->connect()), AppError);
  EXPECT_EQ(state->status(), ConnectionStatus::disconnected);
}

// A core that stops by itself after the tunnel was up is started again after
// 1, 2 and 4 s, each restart told to the user; a fourth exit within 60 s of
// the first restart ends the connection with the core's message. A connect
// of the user's starts the count anew, and restarts older than 60 s no
// longer count.
TEST_F(AppStateTest, ACoreThatStopsByItselfIsRestartedWithBackOff) {
  run(state->importKey(vless("a.example", "A")));
  state->bindVpnStatus();
  auto notices = state->notices().listen([&](const std::string& n) { mark("notice " + n); });
  auto lost = state->connectionLost().listen([&](const std::string& m) { mark("lost " + m); });
  auto changes = state->addListener([&] { mark(connectionStatusName(state->status())); });
  // Takes a time counted from the start of the test, not from the previous crash: runs the loop
  // for what is left until then and stops the engine in use. The times have to rise from call to
  // call.
  const auto crashAt = [&](std::chrono::seconds at) {
    runFor(std::chrono::milliseconds(at) - fake().elapsed());
    mark("crash");
    madeEngine->crash("Xray exited with code 1.");
  };
  run(state->connect());
  crashAt(10s);
  crashAt(15s);
  crashAt(20s);
  crashAt(30s);
  runFor(5s);
  EXPECT_EQ(state->status(), ConnectionStatus::disconnected);
  run(state->connect());
  crashAt(50s);
  crashAt(60s);
  crashAt(115s);  // the exit at 50 s no longer counts, the one at 60 s does
  runFor(5s);
  // A reconnect is the crash time plus the wait plus 0.1 s for the start: 10 + 1 + 0.1 = 11.1, 15
  // + 2 + 0.1 = 17.1, 20 + 4 + 0.1 = 24.1. The crash at 30 is the fourth within 60 s and ends it.
  // At 115 the one at 50 is 65 s old and drops out, the one at 60 is 55 s old and counts, so this
  // is the second: 2 s of waiting, up again at 117.1.
  const std::vector<std::string> expected = {
      "t=0 connecting", "t=0.1 connected",
      "t=10 crash", "t=10 connecting",
      "t=10 notice The core stopped unexpectedly – reconnecting (1 of 3)", "t=11.1 connected",
      "t=15 crash", "t=15 connecting",
      "t=15 notice The core stopped unexpectedly – reconnecting (2 of 3)", "t=17.1 connected",
      "t=20 crash", "t=20 connecting",
      "t=20 notice The core stopped unexpectedly – reconnecting (3 of 3)", "t=24.1 connected",
      "t=30 crash", "t=30 disconnected", "t=30 lost Xray exited with code 1.",
      "t=35 connecting", "t=35.1 connected",
      "t=50 crash", "t=50 connecting",
      "t=50 notice The core stopped unexpectedly – reconnecting (1 of 3)", "t=51.1 connected",
      "t=60 crash", "t=60 connecting",
      "t=60 notice The core stopped unexpectedly – reconnecting (2 of 3)", "t=62.1 connected",
      "t=115 crash", "t=115 connecting",
      "t=115 notice The core stopped unexpectedly – reconnecting (2 of 3)", "t=117.1 connected",
  };
  EXPECT_EQ(timeline(), expected);
}

// Never restarted: a core that refused its configuration, and a restart
// whose start fails (the user learns why); a disconnect during the back-off
// wait ends it quietly.
TEST_F(AppStateTest, WhenACoreThatStoppedIsNotRestarted) {
  struct Case {
    const char* name;
    int code;
    std::string startError;  // of the restart
    bool disconnect;         // during the back-off wait
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"configuration refused", 23, "", false, {"disconnected", "lost the core's message"}},
      {"the restart's start fails", 1, "xray not found. Reinstall Dovo VUR.", false,
       {"connecting", "notice", "disconnected", "lost xray not found. Reinstall Dovo VUR."}},
      {"disconnect while waiting", 1, "", true, {"connecting", "notice", "disconnected"}},
  };
  run(state->importKey(vless("a.example", "A")));
  state->bindVpnStatus();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left an error here, and this first connect has to succeed.
    engine.startError.clear();
    run(state->connect());
    runFor(1s);
    std::vector<std::string> events;
    // Listening begins after the connect, so its own statuses stay out of the list.
    auto notices = state->notices().listen([&](const std::string&) { events.push_back("notice"); });
    auto lost =
        state->connectionLost().listen([&](const std::string& m) { events.push_back("lost " + m); });
    auto changes = state->addListener(
        [&] { events.push_back(connectionStatusName(state->status())); });
    // Set only once the tunnel is up, so that it hits the restart and not the first start.
    engine.startError = c.startError;
    engine.calls.clear();
    madeEngine->crash("the core's message", c.code);
    // Lets the crash be handled without time passing: the first back-off wait of 1 s has then
    // begun, and the disconnect falls inside it.
    runFor(0ms);
    if (c.disconnect) run(state->disconnect());
    // Outlasts that wait, so a restart that was wrongly left pending would show in the events and
    // the calls.
    runFor(10s);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(state->status(), ConnectionStatus::disconnected);
    EXPECT_EQ(std::count(engine.calls.begin(), engine.calls.end(), "start"),
              c.startError.empty() ? 0 : 1);
  }
}

// Profiles saved with a subscription address but without a stored subscription: the two share one
// address and are gathered under a single subscription. The selection is kept.
TEST(AppStateStore, LegacyProfilesAndBrokenRoutingSettings) {
  test::TempDir dir;
  KvStore::setInstance(KvStore::open(dir.file("zelk_store.json"), {}));
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const char* id : {"p1", "p2"}) {
    list.push_back({{"id", id},
                    {"name", id},
                    {"protocol", "vless"},
                    {"host", "h"},
                    {"port", 443},
                    {"rawKey", "vless://u@h:443"},
                    {"subscriptionUrl", "https://example.com/sub"}});
  }
  KvStore::instance().setString("saved_profiles", list.dump());
  KvStore::instance().setString("active_profile_id", "p2");
  // Not valid JSON: the state must still load, with the default routing settings.
  KvStore::instance().setString("routing_settings", "{");
  {
    // Lives in a block of its own, so that it is gone before the store is taken away.
    AppState state;
    ASSERT_EQ(state.subscriptions().size(), 1u);
    const std::string id = state.subscriptions()[0].id;
    EXPECT_EQ(state.profilesOf(id).size(), 2u);
    EXPECT_EQ(state.selected()->id, "p2");
    EXPECT_EQ(state.routing(), RoutingSettings{});
    EXPECT_EQ(state.serversForSession().size(), 2u);
  }
  KvStore::setInstance(nullptr);
}

}  // namespace
}  // namespace zelk
