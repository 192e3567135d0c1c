// test-properties: RESOURCE_LOCK xray_ports
// The desktop engine against the stand-in core as a real child process, in a
// temporary data directory. Time is real unless a test needs the 5- or
// 15-second limits, which run on the fake scheduler.
#include "core/services/xray/xray_desktop_engine.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "core/async/fake_scheduler.hpp"
#include "core/async/process.hpp"
#include "core/async/run.hpp"
#include "core/l10n/app_localizations.hpp"
#include "core/net/http_client.hpp"
#include "core/utils/logger.hpp"
#include "support/fake_core.hpp"
#include "support/fake_loop.hpp"
#include "support/fake_switches.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/xray_desktop_engine_test_access.hpp"

using namespace std::chrono_literals;

namespace zelk {
namespace {

using nlohmann::json;

const std::string kHint =
    "Ядру нужны права на TUN: «Настройки» → «VPN-движок» → «Выдать права ядру».";

class EngineTest : public ::testing::Test {
 public:
  test::TempDataHome home;
  // The API socket's folder is the test's own.
  test::ScopedEnv runtimeDir{"XDG_RUNTIME_DIR", home.path() + "/run"};
  std::optional<FakeScheduler> fake;  // made first, gone last
  std::unique_ptr<XrayDesktopEngine> engine;
  test::RawTcpServer serverA, serverB;
  std::vector<std::string> statuses, errors;
  std::vector<CoreExit> exits;
  std::vector<VpnTraffic> traffic;
  VpnDelay delays;
  BroadcastStream<VpnConnectionStatus>::StreamHandle statusSub;
  BroadcastStream<VpnTraffic>::StreamHandle trafficSub;
  BroadcastStream<VpnDelay>::StreamHandle delaySub;
  BroadcastStream<std::string>::StreamHandle errorSub;
  BroadcastStream<CoreExit>::StreamHandle exitSub;

  EngineTest() {
    vpnLogBuffer().clear();
    ::mkdir((home.path() + "/run").c_str(), 0700);
    test::installFakeCore(home.appSupport());
    // Read in real time, before a test may turn to virtual time (in which
    // the 5-second limit of the read would pass at once).
    CoreVersionReader::clearCache();
    run(CoreVersionReader::read(home.appSupport() + "/xray/xray"));
  }
  ~EngineTest() override {
    statusSub.reset();
    trafficSub.reset();
    delaySub.reset();
    errorSub.reset();
    exitSub.reset();
    engine.reset();
    test::drainLoop();
  }

  void useFakeTime(std::chrono::milliseconds ioGrace) {
    fake.emplace();
    fake->setIoGrace(ioGrace);
  }

  XrayDesktopEngine& make() {
    engine = std::make_unique<XrayDesktopEngine>();
    statusSub = engine->statusStream().listen(
        [this](VpnConnectionStatus s) { statuses.push_back(vpnConnectionStatusName(s)); });
    trafficSub =
        engine->trafficStream().listen([this](const VpnTraffic& t) { traffic.push_back(t); });
    delaySub = engine->delayStream().listen([this](const VpnDelay& d) {
      for (const auto& [tag, ms] : d) delays[tag] = ms;
    });
    errorSub = engine->errorStream().listen([this](const std::string& e) { errors.push_back(e); });
    exitSub = engine->exitStream().listen([this](const CoreExit& e) { exits.push_back(e); });
    return *engine;
  }

  std::string config(test::FakeConfigOptions options = {}) {
    return test::fakeConfig({{"a", serverA.port()}, {"b", serverB.port()}}, options);
  }

  template <class T>
  T run(Task<T> task) {
    return runUntilComplete(std::move(task));
  }

  // The message of the AppError or StateError that `task` throws, "" if none.
  std::string failure(Task<void> task) {
    try {
      run(std::move(task));
    } catch (const AppError& e) {
      return e.message();
    } catch (const StateError& e) {
      return "state: " + e.message();
    }
    return "";
  }

  // Waits until the status stream has delivered as many statuses as
  // `expected` holds, then compares them.
  void expectStatuses(const std::vector<std::string>& expected) {
    EXPECT_TRUE(test::loopUntil([&] { return statuses.size() >= expected.size(); },
                                std::chrono::seconds(20)));
    EXPECT_EQ(statuses, expected);
  }

  bool logged(const std::string& text) const {
    for (const auto& entry : vpnLogBuffer()) {
      if (entry.message.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // The stand-in's own report: overrides and forwarded count.
  json fakeVars() {
    HttpClient client(HttpClientOptions{.proxy = "DIRECT"});
    return json::parse(run(client.get(engine->metricsUrl())).body)["fake"];
  }

  std::vector<std::string> started() const { return {"starting", "started"}; }

  // Fault switches for the cores this test starts.
  test::FakeSwitches switches(std::vector<std::pair<std::string, std::string>> values) {
    return test::FakeSwitches(home.appSupport() + "/xray", std::move(values));
  }
};

mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST_F(EngineTest, WritesAPrivateConfigurationWithTheCoreLog) {
  test::writeFile(home.appSupport() + "/xray/old", "");
  ::chmod((home.appSupport() + "/xray").c_str(), 0755);
  auto& e = make();
  run(e.init(config()));
  EXPECT_EQ(modeOf(e.workDir()), 0700u);
  EXPECT_EQ(modeOf(e.configPath()), 0600u);
  const std::string text = test::readFile(e.configPath());
  EXPECT_EQ(text, e.configText());
  const json written = json::parse(text);
  EXPECT_EQ(written["log"].dump(), json::parse(R"({"loglevel":"warning","error":")" +
                                               e.errorLogPath() + R"(","access":"none"})")
                                       .dump());
  EXPECT_TRUE(
      logged("ℹ XrayDesktopEngine.init: конфиг записан, " + std::to_string(text.size()) + " байт"));
  EXPECT_FALSE(test::fileExists(e.configPath() + ".tmp"));
}

TEST_F(EngineTest, StartsReportsTrafficSwitchesAndStops) {
  auto& e = make();
  run(e.init(config()));
  run(e.start());
  expectStatuses(started());
  ASSERT_TRUE(e.pid().has_value());
  const int pid = *e.pid();
  EXPECT_TRUE(e.started());
  EXPECT_TRUE(e.startedAt().has_value());
  const auto record = XrayDesktopEngineTestAccess::parseRecord(test::readFile(e.pidFile()));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->pid, pid);
  EXPECT_EQ(record->startTime, XrayDesktopEngineTestAccess::startTimeOf(pid));
  EXPECT_EQ(record->configPath, e.configPath());
  EXPECT_TRUE(logged("ℹ Xray запущен, pid " + std::to_string(pid)));
  ASSERT_TRUE(test::loopUntil([&] { return traffic.size() >= 2; }));
  EXPECT_GT(traffic.back().up, 0);
  EXPECT_GT(traffic.back().down, 0);

  run(e.selectOutbound("b"));
  EXPECT_EQ(fakeVars()["overrides"], json({{"auto", *e.coreTagOf("b")}}));
  run(e.selectOutbound("auto"));
  EXPECT_EQ(fakeVars()["overrides"], json::object());
  // A server the core does not run never reaches its command line.
  EXPECT_EQ(failure(e.selectOutbound("nope")),
            "xray api bo: этого сервера нет в запущенной конфигурации");

  run(e.stop());
  expectStatuses({"starting", "started", "stopping", "stopped"});
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(test::processAlive(pid));
  EXPECT_FALSE(test::fileExists(e.pidFile()));
  EXPECT_FALSE(e.startedAt().has_value());
  EXPECT_EQ(failure(e.selectOutbound("auto")), "state: Ядро не запущено");
  run(e.stop());  // nothing running: still says stopped
  expectStatuses({"starting", "started", "stopping", "stopped", "stopped"});
}

TEST_F(EngineTest, StartingTwiceStopsTheFirstCore) {
  auto& e = make();
  run(e.init(config()));
  run(e.start());
  const int first = *e.pid();
  run(e.start());
  expectStatuses({"starting", "started", "stopping", "stopped", "starting", "started"});
  EXPECT_FALSE(test::processAlive(first));
  EXPECT_NE(*e.pid(), first);
  run(e.stop());
}

TEST_F(EngineTest, TrafficIsTheCounterGrowthPerSecond) {
  const auto steps = switches({{"FAKE_XRAY_COUNTER_STEPS", "2048,4096"}});
  useFakeTime(250ms);
  auto& e = make();
  run(e.init(config()));
  run(e.start());
  run([]() -> Task<void> { co_await sleep(2500ms); }());
  ASSERT_TRUE(test::loopUntil([&] { return !traffic.empty(); }));
  EXPECT_EQ(traffic.front(), (VpnTraffic{2048, 4096}));
  run(e.stop());
}

TEST_F(EngineTest, UrlTestReportsEveryServer) {
  test::LocalHttpServer check;
  check.on("/generate_204", [](const test::ServedRequest&) { return test::Reply{.status = 204}; });
  test::ScopedEnv url("ZELK_CHECK_URL", check.url("/generate_204"));
  const int closed = [] {
    test::RawTcpServer gone;
    return gone.port();
  }();
  auto& e = make();
  run(e.init(test::fakeConfig({{"a", serverA.port()}, {"b", serverB.port()}, {"c", closed}})));
  run(e.start());
  const VpnDelay batch = run(e.urlTest());
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_GE(batch.at("a"), 0);
  EXPECT_GE(batch.at("b"), 0);
  EXPECT_EQ(batch.at("c"), -1);
  // Each result also went out on the stream.
  ASSERT_TRUE(test::loopUntil([&] { return delays.size() == 3; }));
  EXPECT_EQ(delays, batch);
  run(e.stop());
}

// What the core serves on this machine serves the user alone: the routing
// API is a Unix socket in the private folder (our own command reaches it,
// another user is refused, the TCP port it used to take stays closed), and a
// probe proxy refuses a request without the session's account.
TEST_F(EngineTest, LocalEndpointsServeOnlyTheUser) {
  auto& e = make();
  run(e.init(config()));
  EXPECT_EQ(json::parse(e.configText())["api"]["listen"], e.apiSocket());
  run(e.start());
  struct stat socket {};
  ASSERT_EQ(::stat(e.apiSocket().c_str(), &socket), 0);
  EXPECT_TRUE(S_ISSOCK(socket.st_mode));
  const std::string folder = e.apiSocket().substr(0, e.apiSocket().rfind('/'));
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(e.workDir()), 0700u);
  run(e.selectOutbound("b"));
  EXPECT_EQ(fakeVars()["overrides"], json({{"auto", *e.coreTagOf("b")}}));

  const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in api{};
  api.sin_family = AF_INET;
  api.sin_port = htons(10815);
  api.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::connect(tcp, reinterpret_cast<sockaddr*>(&api), sizeof api), 0);
  ::close(tcp);

  if (::geteuid() == 0) {
    // Another user ("nobody") cannot pass the folder to reach the socket,
    // even when every folder above it and the socket itself are open to all.
    const std::string top = folder.substr(0, folder.rfind('/'));
    for (std::string dir = top; dir.size() > 1 && dir.rfind(home.path(), 0) == 0;
         dir = dir.substr(0, dir.rfind('/'))) {
      ::chmod(dir.c_str(), 0755);
    }
    ::chmod(e.apiSocket().c_str(), 0777);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, e.apiSocket().c_str(), sizeof address.sun_path - 1);
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      const bool reached = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::_exit(reached ? 0 : errno == EACCES ? 13 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 13) << "another user reached the API";
  }

  const int probe = json::parse(e.configText())["inbounds"][1]["port"];
  HttpClient stranger(HttpClientOptions{.proxy = "PROXY 127.0.0.1:" + std::to_string(probe)});
  EXPECT_EQ(run(stranger.get("http://127.0.0.1:9/")).status, 407);
  EXPECT_EQ(fakeVars()["refused"], 1);
  run(e.stop());
}

// The core's version decides whether it runs and how: too old is refused
// before it starts; older than the socket API runs without the API (a
// server switch then needs a restart, and the log says why once); a current
// core gets its API on the socket.
TEST_F(EngineTest, TheCoreVersionDecidesWhetherAndHowItRuns) {
  struct Case {
    const char* version;
    std::string refusal;  // empty: it starts
    bool api;
  };
  const std::vector<Case> cases = {
      {"25.12.8", "Xray 25.12.8 слишком старый: нужна версия 26.1.31 или новее", false},
      {"26.1.31", "", false},
      {"26.5.2", "", false},
      {"26.5.3", "", true},
  };
  const std::string noApi = "ядро работает без API маршрутизации";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Every case's core is the one stand-in file: only the switch differs.
    CoreVersionReader::clearCache();
    vpnLogBuffer().clear();
    statuses.clear();
    const auto version = switches({{"FAKE_XRAY_VERSION", c.version}});
    auto& e = make();
    run(e.init(config()));
    if (!c.refusal.empty()) {
      try {
        run(e.start());
        ADD_FAILURE() << "started";
      } catch (const CoreVersionError& error) {
        EXPECT_EQ(error.message(), c.refusal);
      }
      test::drainLoop();
      EXPECT_TRUE(statuses.empty());
      EXPECT_FALSE(e.pid().has_value());
      continue;
    }
    run(e.start());
    EXPECT_TRUE(e.started());
    EXPECT_EQ(json::parse(e.configText()).contains("api"), c.api);
    EXPECT_EQ(e.documentHasApi(), c.api);
    if (c.api) {
      run(e.selectOutbound("b"));
      EXPECT_EQ(fakeVars()["overrides"], json({{"auto", *e.coreTagOf("b")}}));
    } else {
      EXPECT_EQ(failure(e.selectOutbound("b")),
                std::string(XrayDesktopEngine::kSwitchNeedsRestart));
      run(e.selectOutbound("auto"));  // what the routes lead to already
      // A pinned server is written into the routes; the next start leads there.
      e.pinServer("b");
      run(e.reload(config()));
      run(e.selectOutbound("b"));
      const json routes = json::parse(e.configText())["routing"]["rules"];
      EXPECT_EQ(routes.back()["outboundTag"], *e.coreTagOf("b"));
      EXPECT_FALSE(routes.back().contains("balancerTag"));
    }
    size_t told = 0;
    for (const auto& entry : vpnLogBuffer()) told += entry.message.find(noApi) != std::string::npos;
    EXPECT_EQ(told, c.api ? 0u : 1u);
    run(e.stop());
  }
}

// Each fault ends the start as the user is told, with no core left behind.
struct StartFault {
  const char* name;
  std::vector<std::pair<std::string, std::string>> env;
  bool badConfig;
  std::string message;  // the start failure's message; a prefix when it ends in "…"
};

TEST_F(EngineTest, StartFailuresEndWithTheirMessage) {
  const std::vector<StartFault> faults = {
      {"tun permission",
       {{"FAKE_XRAY_START_FAILURE", "1"}},
       false,
       "Failed to start: app/tun: failed to create TUN device > operation not permitted " + kHint},
      {"refused document",
       {},
       true,
       "Failed to start: main: failed to create server > infra/conf: failed to build outbound "
       "config: unknown config id: wireguard"},
      // Without a word of why, a core without its capabilities may lack them.
      {"silent exit",
       {{"FAKE_XRAY_NEVER_READY", "1"},
        {"FAKE_XRAY_EXIT_AFTER_MS", "100"},
        {"FAKE_XRAY_EXIT_CODE", "1"}},
       false,
       "Xray завершился с кодом 1. " + kHint},
      // A refused document is never about permissions.
      {"silent refusal",
       {{"FAKE_XRAY_NEVER_READY", "1"},
        {"FAKE_XRAY_EXIT_AFTER_MS", "100"},
        {"FAKE_XRAY_EXIT_CODE", "23"}},
       false,
       "Xray завершился с кодом 23."},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    const auto env = switches(fault.env);
    statuses.clear();
    auto& e = make();
    std::string text = config();
    if (fault.badConfig) {
      json doc = json::parse(text);
      doc["outbounds"].push_back({{"tag", "w"}, {"protocol", "wireguard"}});
      text = doc.dump();
    }
    run(e.init(text));
    EXPECT_EQ(failure(e.start()), fault.message);
    expectStatuses({"starting", "stopped"});
    EXPECT_FALSE(e.pid().has_value());
    EXPECT_FALSE(test::fileExists(e.pidFile()));
    test::drainLoop();
    EXPECT_TRUE(errors.empty());  // a start failure is thrown, not streamed
    EXPECT_TRUE(exits.empty());
  }
}

// A listener on 127.0.0.1:`port`, or -1 when the port is taken.
int listenOn(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The core's TCP ports are free loopback ports chosen for each session:
// another program (or another account) listening on the ports the core once
// had, or on this session's ports between init() and start(), changes
// nothing.
TEST_F(EngineTest, TakenPortsChangeNothing) {
  std::vector<int> taken;
  for (const int port : {10813, 10815, 10900, 10901}) {
    const int fd = listenOn(port);
    if (fd >= 0) taken.push_back(fd);
  }
  auto& e = make();
  run(e.init(config()));
  const json first = json::parse(e.configText());
  const std::string metrics = first["metrics"]["listen"];
  for (const int port : {std::stoi(metrics.substr(metrics.rfind(':') + 1)),
                         first["inbounds"][1]["port"].get<int>()}) {
    EXPECT_NE(port, 10813);
    const int fd = listenOn(port);
    ASSERT_GE(fd, 0) << port;
    taken.push_back(fd);
  }
  run(e.start());
  EXPECT_TRUE(e.started());
  const json running = json::parse(e.configText());
  EXPECT_NE(running["metrics"]["listen"], first["metrics"]["listen"]);
  EXPECT_EQ(running["metrics"]["listen"].get<std::string>(),
            e.metricsUrl().substr(7, e.metricsUrl().find("/debug") - 7));
  EXPECT_EQ(run(e.urlTest()).size(), 2u) << "the probes follow their ports";
  run(e.stop());
  for (const int fd : taken) ::close(fd);
}

// The API socket's folder: the runtime folder when it has one, else the work
// folder when the path fits a socket address, else a clear message. A
// 150-byte data folder connects through the runtime folder's socket.
TEST_F(EngineTest, TheApiSocketFindsAFolderThatFits) {
  const std::string runtime = home.path() + "/run";
  const std::string work = home.appSupport() + "/xray";
  const std::string tooLong = "/" + std::string(120, 'w');
  EXPECT_EQ(XrayDesktopEngineTestAccess::socketFolder(runtime, work), runtime + "/com.dovovur.app");
  EXPECT_EQ(modeOf(runtime + "/com.dovovur.app"), 0700u);
  ::chmod((runtime + "/com.dovovur.app").c_str(), 0755);
  EXPECT_EQ(XrayDesktopEngineTestAccess::socketFolder(runtime, work), runtime + "/com.dovovur.app");
  EXPECT_EQ(modeOf(runtime + "/com.dovovur.app"), 0700u) << "closed again";
  EXPECT_EQ(XrayDesktopEngineTestAccess::socketFolder("", work), work);
  EXPECT_EQ(XrayDesktopEngineTestAccess::socketFolder("", tooLong), std::nullopt);
  EXPECT_EQ(XrayDesktopEngineTestAccess::socketFolder("/" + std::string(100, 'r'), work), work);
  // A link in the folder's place is someone else's way in.
  const std::string linked = home.path() + "/linked";
  ::mkdir(linked.c_str(), 0700);
  ::symlink(work.c_str(), (linked + "/com.dovovur.app").c_str());
  EXPECT_EQ(XrayDesktopEngineTestAccess::socketFolder(linked, work), work);

  // A data folder whose path makes the work folder's socket 150 bytes long.
  std::string data = home.path() + "/";
  data += std::string(150 - data.size() - std::strlen("/com.dovovur.app/xray/api.sock"), 'd');
  ::mkdir(data.c_str(), 0700);
  const test::ScopedEnv dataHome("XDG_DATA_HOME", data);
  test::installFakeCore(data + "/com.dovovur.app");
  {
    const test::ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    auto& e = make();
    EXPECT_EQ((e.workDir() + "/api.sock").size(), 150u);
    EXPECT_EQ(failure(e.init(config())),
              "Нет папки для управляющего сокета ядра: задайте XDG_RUNTIME_DIR или выберите "
              "папку данных с более коротким путём.");
  }
  const test::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime);
  auto& e = make();
  run(e.init(config()));
  EXPECT_EQ(e.apiSocket(), runtime + "/com.dovovur.app/api.sock");
  run(e.start());
  run(e.selectOutbound("b"));
  EXPECT_EQ(fakeVars()["overrides"], json({{"auto", *e.coreTagOf("b")}}));
  run(e.stop());
}

TEST_F(EngineTest, MissingOrUnlaunchableCore) {
  const std::string core = home.appSupport() + "/xray/xray";
  ::unlink(core.c_str());
  auto& e = make();
  run(e.init(config()));
  EXPECT_EQ(failure(e.start()), lookupAppLocalizations("ru").engineXrayNotFound);
  test::drainLoop();
  EXPECT_TRUE(statuses.empty());

  test::writeFile(core, "not a program");
  ::chmod(core.c_str(), 0644);
  const std::string message = failure(e.start());
  EXPECT_TRUE(message.starts_with("Не удалось запустить xray: ")) << message;
  expectStatuses({"starting", "stopped"});
  EXPECT_FALSE(test::fileExists(e.pidFile()));
}

TEST_F(EngineTest, ACoreThatDiesAfterStartIsReportedOnce) {
  const auto exitAfter = switches({{"FAKE_XRAY_EXIT_AFTER_MS", "3000"}});
  auto& e = make();
  run(e.init(config()));
  run(e.start());
  // The error is the last of the exit's three events.
  ASSERT_TRUE(test::loopUntil([&] { return !errors.empty(); }));
  EXPECT_EQ(statuses, (std::vector<std::string>{"starting", "started", "stopped"}));
  // It ran, so it had its permissions: no hint.
  EXPECT_EQ(errors, (std::vector<std::string>{"Xray завершился с кодом 1."}));
  EXPECT_EQ(exits, (std::vector<CoreExit>{{1, errors[0]}}));
  EXPECT_TRUE(logged("✗ Xray завершился: Xray завершился с кодом 1."));
  EXPECT_FALSE(e.started());
  EXPECT_FALSE(e.startedAt().has_value());
  EXPECT_FALSE(test::fileExists(e.pidFile()));
}

TEST_F(EngineTest, ACoreThatNeverAnswersIsStoppedAfter15Seconds) {
  const auto never = switches({{"FAKE_XRAY_NEVER_READY", "1"}});
  useFakeTime(20ms);
  auto& e = make();
  run(e.init(config()));
  const auto before = fake->elapsed();
  EXPECT_EQ(failure(e.start()), "Xray не поднял туннель за 15 с. " + kHint);
  // 15 s of polling; then the stop's own wait, which may run out in virtual
  // time before the child's real exit arrives.
  EXPECT_GE(fake->elapsed() - before, 15s);
  expectStatuses({"starting", "stopping", "stopped"});
  EXPECT_FALSE(e.pid().has_value());
}

TEST_F(EngineTest, ACoreIgnoringSigtermIsKilled) {
  const auto ignore = switches({{"FAKE_XRAY_IGNORE_SIGTERM", "1"}});
  useFakeTime(20ms);
  auto& e = make();
  run(e.init(config()));
  run(e.start());
  const int pid = *e.pid();
  const auto before = fake->elapsed();
  run(e.stop());
  EXPECT_GE(fake->elapsed() - before, 5s);
  expectStatuses({"starting", "started", "stopping", "stopped"});
  test::drainLoop();
  EXPECT_TRUE(errors.empty());
  // Virtual time ran the kill wait out at once; the kernel needs real time.
  for (int i = 0; i < 1000 && test::processAlive(pid); ++i) ::usleep(10'000);
  EXPECT_FALSE(test::processAlive(pid));
  EXPECT_FALSE(test::fileExists(e.pidFile()));
}

TEST_F(EngineTest, GarbageOutputIsLoggedAsText) {
  const auto print = switches({{"FAKE_XRAY_PRINT", "\\377\\376 noise\\n\\nsomething ERROR here"}});
  auto& e = make();
  run(e.init(config()));
  run(e.start());
  EXPECT_TRUE(logged("ядро: \uFFFD\uFFFD noise"));
  bool errorLevel = false;
  for (const auto& entry : vpnLogBuffer()) {
    if (entry.message == "ядро: something ERROR here")
      errorLevel = entry.level == VpnLogLevel::error;
  }
  EXPECT_TRUE(errorLevel);
  run(e.stop());
}

// A pid file makes us signal only our executable running our configuration,
// started when the file says: a pid that another process has taken since is
// left alone.
TEST_F(EngineTest, StalePidFiles) {
  const std::string dir = home.appSupport() + "/xray";
  const std::string pidFile = dir + "/xray.pid";
  const std::string ours = dir + "/config.json";
  const std::string other = home.path() + "/other.json";
  const std::string idle = R"({"outbounds":[{"tag":"direct","protocol":"freedom"}]})";
  test::writeFile(ours, idle);
  test::writeFile(other, idle);
  const std::string xray = test::fakeXrayDir() + "/xray";
  // Stand-in cores that keep off the fixed ports, so one ending late never
  // blocks the next.
  const auto quiet = [](std::vector<std::string> argv) {
    ProcessSpec spec(std::move(argv));
    spec.environment = {{"FAKE_XRAY_NEVER_READY", "1"}};
    return spec;
  };
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    int startShift;  // added to the recorded start time
    bool ended;
  };
  const std::vector<Case> cases = {
      {"another program", {"sleep", "30"}, 0, false},
      {"our executable with another configuration", {xray, "run", "-c", other}, 0, false},
      {"a pid taken by a later process", {xray, "run", "-c", ours}, -1, false},
      {"a core left over from an earlier run", {xray, "run", "-c", ours}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vpnLogBuffer().clear();
    Subprocess process{quiet(c.argv)};
    const int pid = process.pid();
    const auto started = XrayDesktopEngineTestAccess::startTimeOf(pid);
    ASSERT_TRUE(started.has_value());
    test::writeFile(pidFile, XrayDesktopEngineTestAccess::recordText(
                                 {pid, *started + static_cast<uint64_t>(c.startShift), ours}));
    auto& e = make();
    run(e.init(idle));  // after the leftover has been dealt with
    EXPECT_FALSE(test::fileExists(pidFile));
    EXPECT_EQ(logged("ℹ Завершаем оставшийся Xray, pid " + std::to_string(pid)), c.ended);
    if (c.ended) {
      const int code = run(process.wait());
      EXPECT_TRUE(code == 0 || code == -SIGTERM) << code;  // -15: ended before its handler was set
    } else {
      EXPECT_TRUE(test::processAlive(pid));
    }
  }

  // A pid file of an older version holds only the pid of a core that ran our configuration.
  Subprocess old{quiet({xray, "run", "-c", ours})};
  test::writeFile(pidFile, std::to_string(old.pid()) + "\n");
  run(make().init(idle));
  const int code = run(old.wait());
  EXPECT_TRUE(code == 0 || code == -SIGTERM) << code;

  for (const char* junk : {"", "abc", "-1", "0"}) {
    test::writeFile(pidFile, junk);
    run(make().init(idle));  // after the leftover has been dealt with
    EXPECT_FALSE(test::fileExists(pidFile)) << junk;
  }
}

TEST_F(EngineTest, ALeftoverThatIgnoresSigtermIsKilledAfterTheStopGrace) {
  const std::string dir = home.appSupport() + "/xray";
  const std::string idle = R"({"outbounds":[{"tag":"direct","protocol":"freedom"}]})";
  test::writeFile(dir + "/config.json", idle);
  ProcessSpec spec({test::fakeXrayDir() + "/xray", "run", "-c", dir + "/config.json"});
  spec.environment = {{"FAKE_XRAY_IGNORE_SIGTERM", "1"}, {"FAKE_XRAY_NEVER_READY", "1"}};
  bool ready = false;
  Subprocess old(std::move(spec), [&](const std::string& line) {
    ready = ready || line.find("started") != std::string::npos;  // its SIGTERM handler is set
  });
  ASSERT_TRUE(test::loopUntil([&] { return ready; }));
  test::writeFile(dir + "/xray.pid",
                  XrayDesktopEngineTestAccess::leftoverRecord(old.pid(), dir + "/config.json"));
  useFakeTime(20ms);
  const auto before = fake->elapsed();
  run(make().init(idle));
  EXPECT_GE(fake->elapsed() - before, 5s);
  EXPECT_EQ(run(old.wait()), -SIGKILL);
}

TEST_F(EngineTest, WithoutGeoFilesTheRulesGoAndTheDownloadStarts) {
  test::LocalHttpServer mirror;
  mirror.on("/geoip.dat", [](const test::ServedRequest&) {
    return test::Reply{.status = 200, .body = std::string(200 * 1024, 'i')};
  });
  mirror.on("/geosite.dat", [](const test::ServedRequest&) {
    return test::Reply{.status = 200, .body = std::string(300 * 1024, 's')};
  });
  test::ScopedEnv m1("ZELK_GEO_MIRROR_1", mirror.url("/"));
  auto& e = make();
  run(e.init(config({.geoRules = true})));
  EXPECT_TRUE(logged("ℹ Гео-файлов нет: подключаемся без geosite/geoip-правил, докачаем в фоне"));
  for (const char* geo : {"geosite:", "geoip:", "ext:"}) {
    EXPECT_EQ(e.configText().find(geo), std::string::npos) << geo;
  }
  EXPECT_NE(e.configText().find("domain:ru"), std::string::npos);
  run(e.start());  // the stand-in refuses geo entries without their files
  ASSERT_TRUE(test::loopUntil([&] { return e.geo().isReady(); }));
  EXPECT_TRUE(logged("ℹ Гео: geosite.dat скачан, 307200 байт"));
  run(e.stop());

  // The next start keeps the rules.
  vpnLogBuffer().clear();
  run(e.init(config({.geoRules = true})));
  EXPECT_NE(e.configText().find("geosite:category-ru"), std::string::npos);
  EXPECT_FALSE(logged("Гео-файлов нет"));
}



// A stop overtakes a start at each of its waits: the start fails as
// cancelled (no message of its own, no hint), a core it launched is stopped,
// a leftover it was ending is still seen to its end, and the next start
// works.
TEST_F(EngineTest, AStopOvertakesAStartAtEachOfItsWaits) {
  struct Wait {
    const char* name;
    bool leftover;  // a core of an earlier run that ignores SIGTERM
    std::vector<std::pair<std::string, std::string>> env;
    XrayDesktopEngine::State reached;
    std::vector<std::string> statuses;
  };
  const std::vector<Wait> waits = {
      {"while a leftover core is being ended", true, {}, XrayDesktopEngine::State::preparing,
       {"stopped"}},
      {"while the readiness poll waits", false, {{"FAKE_XRAY_NEVER_READY", "1"}},
       XrayDesktopEngine::State::waitingReady, {"starting", "stopping", "stopped"}},
  };
  useFakeTime(20ms);
  const std::string idle = home.path() + "/idle.json";
  test::writeFile(idle, R"({"outbounds":[{"tag":"direct","protocol":"freedom"}]})");
  for (const Wait& wait : waits) {
    SCOPED_TRACE(wait.name);
    vpnLogBuffer().clear();
    statuses.clear();
    auto& e = make();
    run(e.init(config()));
    bool handlerSet = false;
    std::unique_ptr<Subprocess> old;
    if (wait.leftover) {
      ProcessSpec spec({test::fakeXrayDir() + "/xray", "run", "-c", idle});
      spec.environment = {{"FAKE_XRAY_IGNORE_SIGTERM", "1"}, {"FAKE_XRAY_NEVER_READY", "1"}};
      old = std::make_unique<Subprocess>(std::move(spec), [&](const std::string& line) {
        handlerSet = handlerSet || line.find("started") != std::string::npos;
      });
      ASSERT_TRUE(test::loopUntil([&] { return handlerSet; }));
      test::writeFile(e.pidFile(), XrayDesktopEngineTestAccess::leftoverRecord(old->pid(), idle));
    }
    std::optional<std::string> outcome;
    {
      const auto env = switches(wait.env);
      TaskScope scope;
      scope.spawn(test::outcomeOf(e.start(), &outcome));
      ASSERT_TRUE(test::loopUntil([&] {
        return e.state() == wait.reached &&
               (!wait.leftover || logged("Завершаем оставшийся Xray, pid"));
      }));
      run(e.stop());
      ASSERT_TRUE(test::loopUntil([&] { return outcome.has_value(); }));
    }
    EXPECT_EQ(*outcome, "Cancelled: the start was stopped");
    expectStatuses(wait.statuses);
    EXPECT_EQ(e.state(), XrayDesktopEngine::State::idle);
    EXPECT_FALSE(e.pid().has_value());
    EXPECT_FALSE(test::fileExists(e.pidFile()));
    if (old) {
      EXPECT_EQ(run(old->wait()), -SIGKILL) << "ended after the start was cancelled";
    }
    for (const auto& entry : vpnLogBuffer()) {
      EXPECT_EQ(entry.message.find(kHint), std::string::npos) << entry.message;
    }
    run(e.start());
    EXPECT_TRUE(e.started());
    run(e.stop());
  }
}

}  // namespace
}  // namespace zelk
