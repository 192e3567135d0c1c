#include "core/services/xray/xray_desktop_engine.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "core/async/combinators.hpp"
#include "core/async/process.hpp"
#include "core/features/settings/core_files.hpp"
#include "core/l10n/l10n.hpp"
#include "core/net/http_client.hpp"
#include "core/services/xray/linux_dns.hpp"
#include "core/services/xray/xray_probes.hpp"
#include "core/storage/paths.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"
#include "core/utils/text.hpp"
#include "core/utils/utf8.hpp"

namespace zelk {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

namespace {

constexpr auto kPollInterval = 250ms;
constexpr auto kReadyDeadline = 15s;
constexpr auto kTermWait = 5s;
constexpr auto kKillWait = 1s;
constexpr auto kApiTimeout = 5s;
constexpr auto kStaleWait = 2s;
// pkexec waits for the user to authenticate; no real limit.
constexpr auto kPkexecWait = std::chrono::hours(24);
// pkexec's exit code when the user dismissed its password dialog.
constexpr int kPkexecDismissed = 126;

std::string trim(std::string_view s) {
  return std::string(text::trim(s));
}

bool exists(const std::string& path) {
  return g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
}

std::optional<std::string> readText(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return std::nullopt;
  std::string text(contents, length);
  g_free(contents);
  return text;
}

// A process that is gone or only waits for its parent to reap it.
bool processGone(int pid) {
  const auto stat = readText("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const size_t paren = stat->rfind(')');
  return paren != std::string::npos && paren + 2 < stat->size() && (*stat)[paren + 2] == 'Z';
}

int64_t counter(const ordered_json& doc, const char* key) {
  const auto stats = doc.find("stats");
  if (stats == doc.end() || !stats->is_object()) return 0;
  const auto inbound = stats->find("inbound");
  if (inbound == stats->end() || !inbound->is_object()) return 0;
  const auto tun = inbound->find("tun-in");
  if (tun == inbound->end() || !tun->is_object()) return 0;
  const auto value = tun->find(key);
  if (value == tun->end() || !value->is_number()) return 0;
  return value->is_number_float() ? static_cast<int64_t>(value->get<double>())
                                  : value->get<int64_t>();
}

// Command lines are built outside the coroutines (GCC 12 miscompiles braced
// lists of string literals inside them). Arguments go as a list, never
// through a shell: a path may hold anything.
std::vector<std::string> bo(const std::string& dir, const std::string& tag) {
  return {dir + "/xray", "api", "bo", XrayDesktopEngine::kApiServer, "-b", "auto",
          tag == "auto" ? "-r" : tag};
}
std::vector<std::string> setcap(const PrivilegedTools& tools, const std::string& path) {
  return {tools.pkexec, tools.setcap, XrayDesktopEngine::kCapabilities, path};
}
std::vector<std::string> runCommand(const std::string& executable, const std::string& config) {
  return {executable, "run", "-c", config};
}

Task<void> awaitResult(SharedResult<void> result) {
  co_await result;
}

// True when `result` completed within `limit`.
Task<bool> awaitWithin(SharedResult<void> result, std::chrono::milliseconds limit) {
  try {
    co_await withTimeout(awaitResult(result), limit);
    co_return true;
  } catch (const TimeoutError&) {
    co_return false;
  }
}

}  // namespace

// One launched core and when its exit was seen and handled.
struct XrayDesktopEngine::CoreRun {
  std::unique_ptr<Subprocess> child;
  Completer<void> exited;   // the child has exited and its output has ended
  Completer<void> handled;  // _onExit has run for it
};

XrayDesktopEngine::XrayDesktopEngine(std::optional<std::string> coreDir)
    : _coreDirOverride(std::move(coreDir)),
      _workDir(paths::applicationSupportDir() + "/xray"),
      _configPath(_workDir + "/config.json"),
      _geo(_workDir + "/assets") {
  _ready.emplace(_scope, _prepare());
}

XrayDesktopEngine::~XrayDesktopEngine() {
  _trafficTimer.cancel();
  _trafficScope.close();
  _scope.close();
  // Nobody is left to wait for the core: the child object kills it as it goes
  // (GLib reaps it) rather than leave it holding the tunnel.
  _process.reset();
  if (exists(pidFile())) g_unlink(pidFile().c_str());
}

std::optional<int> XrayDesktopEngine::pid() const {
  if (!_process) return std::nullopt;
  return _process->child->pid();
}

std::string XrayDesktopEngine::coreDir() const {
  return _coreDirOverride ? *_coreDirOverride : binaryDir();
}

std::string XrayDesktopEngine::binaryDir() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe != nullptr) {
    gchar* dir = g_path_get_dirname(exe);
    std::string beside = dir;
    g_free(dir);
    g_free(exe);
    if (exists(beside + "/xray")) return beside;
  }
  return paths::applicationSupportDir() + "/xray";
}

XrayTun XrayDesktopEngine::platformTun() {
  return XrayTun::linux(LinuxDns::upstreams(), LinuxDns::ipv6Enabled());
}

Task<void> XrayDesktopEngine::_prepare() {
  _prepareDirs();
  co_await _killStale();
}

void XrayDesktopEngine::_prepareDirs() {
  paths::ensureDir(_workDir);
  // The configuration holds every server's credentials: the folder is the
  // user's alone, also when an older version made it readable to others.
  ::chmod(_workDir.c_str(), 0700);
}

Task<void> XrayDesktopEngine::_killStale() {
  const std::string file = pidFile();
  if (!exists(file)) co_return;
  int stale = 0;
  try {
    const auto content = readText(file);
    g_unlink(file.c_str());
    if (!content) throw std::runtime_error("cannot read " + file);
    const auto value = text::parseInt(trim(*content));
    if (value && *value > 0 && *value < INT32_MAX && _isOurXray(static_cast<int>(*value))) {
      stale = static_cast<int>(*value);
      logVpnInfo("Завершаем оставшийся Xray, pid " + std::to_string(stale));
      if (::kill(stale, SIGTERM) != 0)
        throw std::system_error(errno, std::generic_category(), "kill");
    }
  } catch (const std::exception& e) {
    logVpnError("Не удалось проверить прошлый Xray", e);
    co_return;
  }
  if (stale == 0) co_return;
  // The old core still holds the ports and the tunnel for a moment; a new
  // core started meanwhile would fail to bind them.
  const Stopwatch watch;
  while (!processGone(stale) && watch.elapsed() < kStaleWait) co_await sleep(50ms);
}

bool XrayDesktopEngine::_isOurXray(int pid) {
  if (pid <= 0) return false;
  const auto comm = readText("/proc/" + std::to_string(pid) + "/comm");
  return comm && trim(*comm) == "xray";
}

std::string XrayDesktopEngine::_withHint(const std::string& message) {
  const std::string lower = text::asciiLower(message);
  const bool aboutPermissions = lower.find("not permitted") != std::string::npos ||
                                lower.find("permission denied") != std::string::npos;
  if (message.starts_with("Failed to start") && !aboutPermissions) return message;
  for (const auto* catalogue : {&lookupAppLocalizations("en"), &lookupAppLocalizations("ru")}) {
    if (message.find(catalogue->engineTunHint) != std::string::npos) return message;
  }
  return message + " " + L10n::s().engineTunHint;
}

void XrayDesktopEngine::_seedGeoFromInstall() {
  _geo.seedFrom(coreDir());
}

Task<void> XrayDesktopEngine::init(std::string configText) {
  co_await *_ready;
  _seedGeoFromInstall();
  ordered_json config;
  try {
    config = ordered_json::parse(configText);
  } catch (const nlohmann::json::exception& e) {
    throw FormatError(e.what());
  }
  if (!config.is_object()) throw FormatError("the configuration is not a JSON object");
  ordered_json log = ordered_json::object();
  if (const auto it = config.find("log"); it != config.end() && it->is_object()) log = *it;
  log["error"] = errorLogPath();
  log["access"] = "none";
  config["log"] = std::move(log);
  if (!_geo.isReady()) {
    config = GeoAssets::stripGeoRules(std::move(config));
    logVpnInfo("Гео-файлов нет: подключаемся без geosite/geoip-правил, докачаем в фоне");
  }
  _configText = config.dump();
  paths::writeFileAtomic(_configPath, _configText, 0600);
  const auto length = g_utf8_strlen(_configText.c_str(), static_cast<gssize>(_configText.size()));
  logVpnInfo("XrayDesktopEngine.init: конфиг записан, " + std::to_string(length) + " байт");
}

Task<void> XrayDesktopEngine::start() {
  co_await *_ready;
  if (_process) co_await stop();
  const std::string dir = coreDir();
  const std::string executable = dir + "/xray";
  if (!exists(executable)) throw AppError(L10n::s().engineXrayNotFound);
  co_await _killStale();
  _lastError.reset();
  _started = false;
  _stopping = false;
  _status.add(VpnConnectionStatus::starting);

  auto run = std::make_shared<CoreRun>();
  try {
    ProcessSpec spec(runCommand(executable, _configPath));
    spec.workingDirectory = dir;
    spec.environment = {{"XRAY_LOCATION_ASSET", _geo.assetsDir()}};
    const auto onLine = [this](const std::string& line) { _onOutput(line); };
    run->child = std::make_unique<Subprocess>(std::move(spec), onLine, onLine);
  } catch (const std::exception& e) {
    _status.add(VpnConnectionStatus::stopped);
    throw AppError(L10n::s().engineCouldntStart(e.what()));
  }
  _process = run;
  const int pid = run->child->pid();
  try {
    paths::writeFileAtomic(pidFile(), std::to_string(pid), 0600);
  } catch (const std::exception&) {
    // Only a later run's clean-up needs it.
  }
  _scope.spawn(_watch(run));

  const Stopwatch watch;
  bool ready = false;
  while (!ready && _process == run) {
    if (watch.elapsed() >= kReadyDeadline) break;
    ready = (co_await _fetchStats()).has_value();
    if (!ready) co_await sleep(kPollInterval);
  }

  if (_process == run && ready) {
    _started = true;
    _startedAt = Scheduler::current().now();
    _status.add(VpnConnectionStatus::started);
    _startTraffic();
    logVpnInfo("Xray запущен, pid " + std::to_string(pid));
    if (!_geo.isReady()) _scope.spawn(_downloadGeo());
    co_return;
  }
  if (_process == run) {
    co_await stop();
    throw AppError(_withHint(L10n::s().engineTunnelTimeout));
  }
  co_await awaitResult(run->handled.result());
  throw AppError(_withHint(_lastError ? *_lastError : L10n::s().engineExitedOnStartup));
}

Task<void> XrayDesktopEngine::_downloadGeo() {
  co_await _geo.ensure();
}

Task<void> XrayDesktopEngine::_watch(std::shared_ptr<CoreRun> run) {
  // The child counts as gone once it has exited and both of its output
  // streams have ended, so every line it printed has been seen.
  int code = -1;
  try {
    code = co_await run->child->wait();
  } catch (const std::exception&) {
    // Only when the child object goes first, i.e. with the engine.
  }
  run->exited.complete();
  _onExit(run, code);
  run->handled.complete();
}

void XrayDesktopEngine::_onOutput(const std::string& raw) {
  const std::string line = trim(raw);
  if (line.empty()) return;
  logVpnCore(line);
  if (line.starts_with("Failed to start")) _lastError = line;
}

void XrayDesktopEngine::_onExit(const std::shared_ptr<CoreRun>& run, int code) {
  if (run != _process) return;
  _process.reset();
  _stopTraffic();
  if (exists(pidFile())) g_unlink(pidFile().c_str());
  const bool unexpected = _started && !_stopping;
  _started = false;
  _startedAt.reset();
  if (!_stopping) {
    if (!_lastError) _lastError = _withHint(L10n::s().engineExitedWithCode(code));
    logVpnError("Xray завершился", *_lastError);
  }
  _status.add(VpnConnectionStatus::stopped);
  if (unexpected) _error.add(*_lastError);
}

Task<void> XrayDesktopEngine::stop() {
  _stopTraffic();
  const auto run = _process;
  if (!run) {
    _status.add(VpnConnectionStatus::stopped);
    co_return;
  }
  _stopping = true;
  _status.add(VpnConnectionStatus::stopping);
  run->child->terminate();
  if (co_await awaitWithin(run->handled.result(), kTermWait)) co_return;
  if (_process != run) co_return;
  // A core that ignores SIGTERM would keep the tunnel, the routes and the
  // ports while the status says "stopped".
  run->child->kill();
  co_await awaitWithin(run->exited.result(), kKillWait);
  _onExit(run, -1);
}

Task<std::optional<std::pair<int64_t, int64_t>>> XrayDesktopEngine::_fetchStats() {
  try {
    HttpClientOptions options;
    options.proxy = "DIRECT";
    options.ioTimeout = 1s;
    HttpClient client(options);
    HttpRequest request(kMetricsUrl);
    request.openTimeout = 1s;
    request.timeout = 2s;
    const HttpResponse response = co_await client.send(std::move(request));
    if (response.status != 200) co_return std::nullopt;
    const auto doc = ordered_json::parse(utf8::makeValid(response.body));
    co_return std::make_pair(counter(doc, "downlink"), counter(doc, "uplink"));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

void XrayDesktopEngine::_startTraffic() {
  _stopTraffic();
  _trafficTimer = Scheduler::current().every(1s, [this] { _trafficScope.spawn(_trafficTick()); });
}

void XrayDesktopEngine::_stopTraffic() {
  _trafficTimer.cancel();
  _trafficScope.cancelAll();
  _lastSample.reset();
}

Task<void> XrayDesktopEngine::_trafficTick() {
  const auto stats = co_await _fetchStats();
  if (!stats) co_return;
  const auto now = Scheduler::current().monotonic();
  const auto [down, up] = *stats;
  if (_lastSample) {
    const double elapsed = static_cast<double>((now - _lastSample->at).count()) / 1e6;
    if (elapsed > 0) {
      _traffic.add(VpnTraffic{
          static_cast<int64_t>(std::llround(static_cast<double>(up - _lastSample->up) / elapsed)),
          static_cast<int64_t>(
              std::llround(static_cast<double>(down - _lastSample->down) / elapsed))});
    }
  }
  _lastSample = Sample{now, down, up};
}

Task<void> XrayDesktopEngine::selectOutbound(std::string tag) {
  if (!_process) throw StateError(kCoreNotRunning);
  const std::string dir = coreDir();
  ProcessSpec spec(bo(dir, tag));
  spec.workingDirectory = dir;
  const ProcessResult result = co_await runProcess(std::move(spec), kApiTimeout);
  if (result.exitCode != 0) throw AppError("xray api bo: " + trim(result.stderrText));
}

Task<void> XrayDesktopEngine::urlTest() {
  co_await XrayProbes::measureAll(_configText, [this](const std::string& tag, int ms) {
    _delay.add(VpnDelay{{tag, ms}});
  });
}

Task<std::optional<std::string>> XrayDesktopEngine::grantLinuxCapabilities(
    PrivilegedTools tools) {
  const std::string path = binaryDir() + "/xray";
  const auto& s = L10n::s();
  if (!exists(path)) co_return s.coreNotFound;
  // Checked before the password is asked for: a capability on a file that
  // someone else can replace would be theirs.
  if (auto refusal = CoreFiles::grantRefusal(path)) co_return refusal;
  if (!g_file_test(tools.pkexec.c_str(), G_FILE_TEST_IS_EXECUTABLE)) {
    co_return s.grantNoPkexec(CoreFiles::setcapCommand(path));
  }
  if (!g_file_test(tools.setcap.c_str(), G_FILE_TEST_IS_EXECUTABLE)) co_return s.grantNoSetcap;
  ProcessResult result;
  try {
    result = co_await runProcess(ProcessSpec(setcap(tools, path)), kPkexecWait);
  } catch (const std::exception& e) {
    co_return L10n::s().corePkexecFailed(e.what(), CoreFiles::shellQuote(path));
  }
  if (result.exitCode == 0) co_return std::nullopt;
  if (result.exitCode == kPkexecDismissed) co_return L10n::s().grantCancelled;
  const std::string error = trim(result.stderrText);
  co_return error.empty() ? L10n::s().corePkexecExited(result.exitCode) : error;
}

}  // namespace zelk
