#include "core/services/xray/xray_desktop_engine.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/async/combinators.hpp"
#include "core/async/process.hpp"
#include "core/features/settings/core_files.hpp"
#include "core/l10n/l10n.hpp"
#include "core/net/http_client.hpp"
#include "core/services/xray/core_error_log.hpp"
#include "core/services/xray/core_grant.hpp"
#include "core/services/xray/core_start_watch.hpp"
#include "core/services/xray/linux_dns.hpp"
#include "core/services/xray/xray_probes.hpp"
#include "core/storage/paths.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/json_read.hpp"
#include "core/utils/logger.hpp"
#include "core/utils/text.hpp"
#include "core/utils/utf8.hpp"

namespace zelk {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

namespace {

constexpr auto kPollInterval = 250ms;
// A core is usually ready within its first second: polled often then.
constexpr auto kFastPoll = 20ms;
constexpr auto kFastPollFor = 1s;
constexpr auto kReadyDeadline = 15s;
constexpr auto kTermWait = 5s;
constexpr auto kKillWait = 1s;
constexpr auto kApiTimeout = 5s;
// The metrics answer is a few kilobytes; anything far larger is not our core.
constexpr size_t kMaxMetricsBytes = 4 * 1024 * 1024;
// The core's log lines are short; a longer one is cut (see ProcessSpec).
constexpr size_t kMaxCoreLineBytes = 8 * 1024;
// pkexec waits for the user to authenticate; no real limit.
constexpr auto kPkexecWait = std::chrono::hours(24);
// pkexec's exit code when the user dismissed its password dialog.
constexpr int kPkexecDismissed = 126;
// A socket address holds 108 bytes with the final NUL.
constexpr size_t kMaxSocketPath = 107;
constexpr const char* kSocketName = "/api.sock";
constexpr const char* kRuntimeFolder = "/com.dovovur.app";

// A folder that is the user's alone: made 0700 when missing; a link or a
// folder of someone else's is refused, one of ours that others may enter is
// closed.
bool privateFolder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return false;
  return (st.st_mode & 077) == 0 || ::chmod(dir.c_str(), 0700) == 0;
}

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

// "host:port" -> port; nothing without one.
std::optional<int> portOf(std::string_view listen) {
  const size_t colon = listen.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = text::parseInt(listen.substr(colon + 1));
  if (!port || *port <= 0 || *port > 65535) return std::nullopt;
  return static_cast<int>(*port);
}

// The TCP ports the core will listen on: the metrics address and every
// inbound with a port (the TUN inbound has port 0).
std::vector<int> tcpPortsOf(const ordered_json& config) {
  std::vector<int> ports;
  if (const auto metrics = config.find("metrics"); metrics != config.end() && metrics->is_object()) {
    const auto listen = metrics->find("listen");
    if (listen != metrics->end() && listen->is_string()) {
      if (auto port = portOf(listen->get_ref<const std::string&>())) ports.push_back(*port);
    }
  }
  if (const auto inbounds = config.find("inbounds");
      inbounds != config.end() && inbounds->is_array()) {
    for (const ordered_json& inbound : *inbounds) {
      if (!inbound.is_object()) continue;
      const auto port = inbound.find("port");
      if (port != inbound.end() && port->is_number_integer() && port->get<int64_t>() > 0 &&
          port->get<int64_t>() <= 65535) {
        ports.push_back(port->get<int>());
      }
    }
  }
  return ports;
}

// The arguments of a process, from /proc.
std::vector<std::string> cmdlineOf(int pid) {
  std::vector<std::string> args;
  const auto raw = readText("/proc/" + std::to_string(pid) + "/cmdline");
  if (!raw) return args;
  size_t start = 0;
  while (start < raw->size()) {
    size_t end = raw->find('\0', start);
    if (end == std::string::npos) end = raw->size();
    args.push_back(raw->substr(start, end - start));
    start = end + 1;
  }
  return args;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string out = resolved;
  std::free(resolved);
  return out;
}

// Command lines are built outside the coroutines (GCC 12 miscompiles braced
// lists of string literals inside them). Arguments go as a list, never
// through a shell: a path may hold anything.
std::vector<std::string> bo(const std::string& executable, const std::string& socket,
                            const std::string& coreTag) {
  return {executable, "api", "bo", "--server=unix://" + socket, "-b", "auto",
          coreTag == "auto" ? "-r" : coreTag};
}
std::vector<std::string> setcap(const PrivilegedTools& tools, const std::string& path) {
  return {tools.pkexec, tools.setcap, CoreFiles::kCapabilities, path};
}
std::vector<std::string> runCommand(const std::string& executable, const std::string& config) {
  return {executable, "run", "-c", config};
}

// The probes know servers by their tags in the core; listeners by profile id.
XrayProbes::OnResult delayRelay(std::shared_ptr<const CoreDocument> document,
                                StreamController<VpnDelay>& delays,
                                std::shared_ptr<VpnDelay> batch) {
  return [document = std::move(document), &delays, batch](const std::string& tag, int ms) {
    const auto id = document ? document->profileTag(tag) : std::nullopt;
    if (!id) return;
    (*batch)[*id] = ms;
    delays.add(VpnDelay{{*id, ms}});
  };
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
  _startScope.close();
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

std::optional<std::string> XrayDesktopEngine::coreTagOf(const std::string& profileTag) const {
  return _document ? _document->coreTag(profileTag) : std::nullopt;
}

CoreCandidate XrayDesktopEngine::core() const {
  if (_coreDirOverride)
    return CoreCandidate::inFolder(CoreCandidate::Source::user, *_coreDirOverride);
  if (auto chosen = CoreLocator::choose()) return *chosen;
  return CoreCandidate::inFolder(CoreCandidate::Source::user,
                                 paths::applicationSupportDir() + "/xray");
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
    auto record = _parseRecord(*content);
    // A pid file of an older version names only the pid; its core ran our
    // configuration.
    if (record && record->configPath.empty()) record->configPath = _configPath;
    const CoreCandidate ours = core();
    if (record &&
        (_isOurXray(*record, ours.executable) || _isOurXray(*record, ours.folder + "/xray"))) {
      stale = record->pid;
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
  // core started meanwhile would fail to bind them. One that ignores SIGTERM
  // gets what a core of ours gets on stop.
  const Stopwatch watch;
  while (!processGone(stale) && watch.elapsed() < kTermWait) co_await sleep(50ms);
  if (processGone(stale)) co_return;
  ::kill(stale, SIGKILL);
  const Stopwatch killWatch;
  while (!processGone(stale) && killWatch.elapsed() < kKillWait) co_await sleep(50ms);
}

std::string XrayDesktopEngine::_recordText(const CoreRecord& record) {
  return std::to_string(record.pid) + "\n" +
         (record.startTime ? std::to_string(*record.startTime) : std::string()) + "\n" +
         record.configPath + "\n";
}

std::optional<XrayDesktopEngine::CoreRecord> XrayDesktopEngine::_parseRecord(
    std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size() && lines.size() < 3) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const auto pid = lines.empty() ? std::nullopt : text::parseInt(text::trim(lines[0]));
  if (!pid || *pid <= 0 || *pid >= INT32_MAX) return std::nullopt;
  CoreRecord record;
  record.pid = static_cast<int>(*pid);
  if (lines.size() > 1) {
    if (const auto time = text::parseInt(text::trim(lines[1])); time && *time >= 0)
      record.startTime = static_cast<uint64_t>(*time);
  }
  if (lines.size() > 2) record.configPath = std::string(lines[2]);
  return record;
}

std::optional<uint64_t> XrayDesktopEngine::_startTimeOf(int pid) {
  const auto stat = readText("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  const size_t paren = stat->rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  // After the name come the fields from the third ("state"); the start time is the 22nd.
  std::vector<std::string_view> fields;
  size_t at = paren + 2;
  while (at < stat->size() && fields.size() < 20) {
    size_t end = stat->find(' ', at);
    if (end == std::string::npos) end = stat->size();
    fields.push_back(std::string_view(*stat).substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() < 20) return std::nullopt;
  const auto value = text::parseInt(fields[19]);
  if (!value || *value < 0) return std::nullopt;
  return static_cast<uint64_t>(*value);
}

bool XrayDesktopEngine::_isOurXray(const CoreRecord& record, const std::string& executable) {
  if (record.pid <= 0 || record.configPath.empty() || processGone(record.pid)) return false;
  const std::string proc = "/proc/" + std::to_string(record.pid);
  // The executable: the same file or, after an update replaced it, the same path.
  gchar* link = g_file_read_link((proc + "/exe").c_str(), nullptr);
  if (link == nullptr) return false;
  std::string running = link;
  g_free(link);
  if (running.ends_with(" (deleted)")) running.resize(running.size() - 10);
  if (!sameFile(proc + "/exe", executable) && running != realPath(executable)) return false;
  const auto args = cmdlineOf(record.pid);
  bool ourConfig = false;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    ourConfig = ourConfig || (args[i] == "-c" && args[i + 1] == record.configPath);
  }
  if (!ourConfig) return false;
  // A pid is reused once its process is gone: the start time tells them apart.
  return !record.startTime || _startTimeOf(record.pid) == record.startTime;
}

std::optional<int> XrayDesktopEngine::_busyPort(const std::vector<int>& ports) {
  for (const int port : ports) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    // As the core binds: a connection of an earlier run in TIME_WAIT does not count.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool busy = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                      errno == EADDRINUSE;
    ::close(fd);
    if (busy) return port;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> XrayDesktopEngine::_environment() const {
  // The core gets what it needs and nothing else of ours (tokens, proxies, ...).
  const char* path = g_getenv("PATH");
  std::vector<std::pair<std::string, std::string>> env = {
      {"PATH", path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin"},
      {"HOME", g_get_home_dir()},
  };
  for (const char* name : {"LANG", "LC_ALL"}) {
    if (const char* value = g_getenv(name)) env.emplace_back(name, value);
  }
  env.emplace_back("XRAY_LOCATION_ASSET", _geo.assetsDir());
  return env;
}

bool XrayDesktopEngine::_permissionMayBeTheCause(const std::string& words, int code,
                                                 bool fileCapable) {
  if (code == CoreExit::kConfigError || code < 0) return false;
  const std::string lower = text::asciiLower(words);
  const auto contains = [&](const char* part) { return lower.find(part) != std::string::npos; };
  if (contains("not permitted") || contains("permission denied") ||
      (contains("tun") && contains("failed to create")))
    return true;
  // Any other start failure says what it is about (a port, the API, ...).
  if (words.starts_with("Failed to start")) return false;
  return !fileCapable;
}

std::string XrayDesktopEngine::_startFailure(const std::string& message, int code) const {
  const bool capable = CoreFiles::hasCapabilities(executable());
  if (!_permissionMayBeTheCause(message, code, capable)) return message;
  return message + " " + L10n::s().engineTunHint;
}

std::vector<int> XrayDesktopEngine::_freePorts(size_t count) {
  std::vector<int> ports, fds;
  // All held open until each has its port, so no two are the same.
  for (size_t i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    fds.push_back(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      break;
    ports.push_back(ntohs(address.sin_port));
  }
  for (const int fd : fds) ::close(fd);
  if (ports.size() < count) throw std::runtime_error("no free loopback port");
  return ports;
}

std::optional<std::string> XrayDesktopEngine::_socketFolder(const std::string& runtimeDir,
                                                            const std::string& workDir) {
  const auto fits = [](const std::string& dir) {
    return dir.size() + std::strlen(kSocketName) <= kMaxSocketPath;
  };
  if (runtimeDir.starts_with('/')) {
    const std::string dir = runtimeDir + kRuntimeFolder;
    if (fits(dir) && privateFolder(dir)) return dir;
  }
  if (fits(workDir)) return workDir;
  return std::nullopt;
}

void XrayDesktopEngine::_choosePorts() {
  ordered_json* inbounds = nullptr;
  if (auto it = _source.find("inbounds"); it != _source.end() && it->is_array()) inbounds = &*it;
  std::vector<ordered_json*> probes;
  if (inbounds != nullptr) {
    for (ordered_json& inbound : *inbounds) {
      const auto port = inbound.is_object() ? inbound.find("port") : inbound.end();
      if (inbound.is_object() && port != inbound.end() && port->is_number_integer() &&
          inbound.value("protocol", "") == "http")
        probes.push_back(&inbound);
    }
  }
  const auto metrics = _source.find("metrics");
  const bool hasMetrics = metrics != _source.end() && metrics->is_object();
  const std::vector<int> ports = _freePorts(probes.size() + (hasMetrics ? 1 : 0));
  size_t next = 0;
  if (hasMetrics) (*metrics)["listen"] = "127.0.0.1:" + std::to_string(ports[next++]);
  for (ordered_json* probe : probes) (*probe)["port"] = ports[next++];
}

void XrayDesktopEngine::_seedGeoFromInstall() {
  _geo.seedFrom(coreDir());
}

Task<void> XrayDesktopEngine::init(std::string configText) {
  co_await *_ready;
  _seedGeoFromInstall();
  ordered_json config;
  try {
    config = jsonread::parse(configText);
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
  _source = std::move(config);
  _choosePorts();
  // Cached after the first time; start() asks again in case the core changed.
  if (!_coreDirOverride) co_await CoreLocator::locate();
  const auto version = co_await CoreVersionReader::read(executable());
  _useApi = !version || version->hasSocketApi();
  _writeDocument();
  const auto length = g_utf8_strlen(_configText.c_str(), static_cast<gssize>(_configText.size()));
  logVpnInfo("XrayDesktopEngine.init: конфиг записан, " + std::to_string(length) + " байт");
}

void XrayDesktopEngine::_writeDocument() {
  ordered_json config = _source;
  _tcpPorts = tcpPortsOf(config);
  std::optional<std::string> socket;
  if (_useApi && config.contains("api")) {
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    const auto folder = _socketFolder(runtime != nullptr ? runtime : "", _workDir);
    if (!folder) throw AppError(L10n::s().engineNoSocketFolder);
    socket = *folder + kSocketName;
  }
  _apiSocket = socket.value_or("");
  _document = std::make_shared<const CoreDocument>(CoreDocument::make(config, socket, _pin));
  _documentHasApi = config.contains("api");
  _metricsUrl.clear();
  if (const auto metrics = config.find("metrics"); metrics != config.end() && metrics->is_object())
    _metricsUrl = "http://" + metrics->value("listen", "") + "/debug/vars";
  _writtenPin = !_useApi && _pin && _document->coreTag(*_pin) ? _pin : std::nullopt;
  _configText = config.dump();
  paths::writeFileAtomic(_configPath, _configText, 0600);
}

void XrayDesktopEngine::_rewrite(const std::string& why) {
  try {
    _writeDocument();
  } catch (const std::exception&) {
    _moveTo(State::idle, "the document could not be written again: " + why);
    throw;
  }
}

Task<void> XrayDesktopEngine::_checkVersion(std::string executable) {
  // A file that will not run gets the launch's own message.
  if (!g_file_test(executable.c_str(), G_FILE_TEST_IS_EXECUTABLE)) co_return;
  const auto version = co_await CoreVersionReader::read(executable);
  if (!version || !version->supported()) {
    _moveTo(State::idle, "core version " + (version ? version->toString() : "unknown"));
    requireSupportedCore(version);
  }
  const bool api = version->hasSocketApi();
  if (api != _useApi) {
    _useApi = api;
    _rewrite("the core's version changed");
  }
  if (!api && _noApiLogged != version) {
    _noApiLogged = version;
    logVpnInfo("Xray " + version->toString() + " старше " + CoreVersion::socketApi().toString() +
               ": ядро работает без API маршрутизации, смена сервера перезапускает ядро");
  }
}

const char* XrayDesktopEngine::stateName(State state) {
  switch (state) {
    case State::idle:
      return "idle";
    case State::preparing:
      return "preparing";
    case State::waitingReady:
      return "waitingReady";
    case State::running:
      return "running";
    case State::stopping:
      return "stopping";
  }
  return "?";
}

bool XrayDesktopEngine::_allows(State from, State to) {
  switch (from) {
    case State::idle:
      return to == State::preparing;
    case State::preparing:
      return to == State::idle || to == State::waitingReady;
    case State::waitingReady:
      return to == State::running || to == State::idle || to == State::stopping;
    case State::running:
      return to == State::stopping || to == State::idle;
    case State::stopping:
      return to == State::idle;
  }
  return false;
}

void XrayDesktopEngine::_moveTo(State to, const std::string& why) {
  _state.moveTo(to, why);
}

Task<void> XrayDesktopEngine::start() {
  // A running core, or a start in progress, goes first.
  if (!_state.is(State::idle)) co_await stop();
  Completer<void> outcome;
  _startOutcome = outcome;
  _moveTo(State::preparing, "start");
  _startScope.spawn(_runStart(outcome));
  co_await outcome.result();
}

// A cancelled start's frames are destroyed at the wait where stop() found
// them: nothing below the await runs then, and stop() has settled the outcome.
Task<void> XrayDesktopEngine::_runStart(Completer<void> outcome) {
  std::exception_ptr failure;
  try {
    co_await _launch();
  } catch (...) {
    failure = std::current_exception();
  }
  _startOutcome.reset();
  if (failure) {
    outcome.fail(failure);
  } else {
    outcome.complete();
  }
}

void XrayDesktopEngine::_cancelStart() {
  _startScope.cancelAll();
  if (_startOutcome && !_startOutcome->isDone()) {
    _startOutcome->fail(std::make_exception_ptr(CancelledError("the start was stopped")));
  }
  _startOutcome.reset();
}

Task<void> XrayDesktopEngine::_launch() {
  co_await *_ready;
  // Every candidate's version known, so the rule sees them all.
  if (!_coreDirOverride) co_await CoreLocator::locate();
  const CoreCandidate chosen = core();
  const std::string dir = chosen.folder;
  const std::string executable = chosen.executable;
  if (!exists(executable)) {
    _moveTo(State::idle, "no core executable");
    throw AppError(L10n::s().engineXrayNotFound);
  }
  co_await _checkVersion(executable);
  // In the engine's scope: a leftover that was sent SIGTERM is seen to its
  // end (or killed) even when this start is cancelled meanwhile.
  co_await SharedResult<void>(_scope, _killStale());
  // The metrics and the probe proxies can only listen on TCP: a port taken by
  // another program since init() would make the core fail, or answer in its
  // place. Fresh ports are chosen once.
  if (_busyPort(_tcpPorts)) {
    _choosePorts();
    _rewrite("a port was taken since init");
  }
  if (const auto busy = _busyPort(_tcpPorts)) {
    _moveTo(State::idle, "port " + std::to_string(*busy) + " in use");
    throw AppError(L10n::s().enginePortBusy(*busy));
  }
  // A socket file left by a core that was killed.
  if (!_apiSocket.empty()) g_unlink(_apiSocket.c_str());
  _lastError.reset();
  _status.add(VpnConnectionStatus::starting);

  coreerrorlog::prepareForStart(errorLogPath());
  // The core writes its start line to this log the moment it is ready.
  const auto startLine = std::make_unique<CoreStartWatch>(errorLogPath());
  auto run = std::make_shared<CoreRun>();
  try {
    ProcessSpec spec(runCommand(executable, _configPath));
    spec.workingDirectory = dir;
    spec.environment = _environment();
    spec.inheritEnvironment = false;
    spec.maxLineBytes = kMaxCoreLineBytes;
    spec.ownSession = true;
    const auto onLine = [this](const std::string& line) { _onOutput(line); };
    run->child = std::make_unique<Subprocess>(std::move(spec), onLine, onLine);
  } catch (const std::exception& e) {
    _moveTo(State::idle, "launch failed");
    _status.add(VpnConnectionStatus::stopped);
    throw AppError(L10n::s().engineCouldntStart(e.what()));
  }
  _process = run;
  const int pid = run->child->pid();
  _moveTo(State::waitingReady, "core launched, pid " + std::to_string(pid));
  try {
    paths::writeFileAtomic(pidFile(), _recordText({pid, _startTimeOf(pid), _configPath}), 0600);
  } catch (const std::exception&) {
    // Only a later run's clean-up needs it.
  }
  _scope.spawn(_watch(run));

  const Stopwatch watch;
  bool ready = false;
  while (!ready && _process == run) {
    if (watch.elapsed() >= kReadyDeadline) break;
    ready = (co_await _fetchStats()).has_value();
    if (ready) break;
    // The start line, once seen, is confirmed by the next metrics answer at once.
    const auto interval = watch.elapsed() < kFastPollFor ? kFastPoll : kPollInterval;
    if (startLine->isSeen()) {
      co_await sleep(interval);
    } else {
      const SharedResult<void> seen = startLine->seen();
      co_await awaitWithin(seen, interval);
    }
  }

  if (_process == run && ready) {
    _moveTo(State::running, startLine->isSeen() ? "started, and the metrics endpoint answered"
                                                : "the metrics endpoint answered");
    _startedAt = Scheduler::current().now();
    _status.add(VpnConnectionStatus::started);
    _startTraffic();
    logVpnInfo("Xray запущен, pid " + std::to_string(pid));
    if (!_geo.isReady()) _scope.spawn(_downloadGeo());
    co_return;
  }
  if (_process == run) {
    co_await _beginStop("no answer within 15 s");
    throw AppError(_startFailure(L10n::s().engineTunnelTimeout, 0));
  }
  co_await awaitResult(run->handled.result());
  throw AppError(_lastError ? *_lastError : L10n::s().engineExitedOnStartup);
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
  const State was = _state.state();
  _startedAt.reset();
  if (was != State::stopping) {
    // A signal we did not send says more than any line before it.
    if (code < 0) {
      _lastError = L10n::s().engineStoppedBySignal(-code);
    } else if (!_lastError) {
      _lastError = L10n::s().engineExitedWithCode(code);
    }
    // A core that was running when it died had its permissions.
    if (was != State::running) _lastError = _startFailure(*_lastError, code);
    logVpnError("Xray завершился", *_lastError);
  }
  const std::string codeText = std::to_string(code);
  switch (was) {
    case State::running:
      _moveTo(State::idle, "the core exited by itself with code " + codeText);
      break;
    case State::stopping:
      _moveTo(State::idle, "the core exited after the stop");
      break;
    default:
      _moveTo(State::idle, "the core exited on startup with code " + codeText);
      break;
  }
  if (was == State::stopping && _stopped) {
    Completer<void> stopped = *_stopped;
    _stopped.reset();
    stopped.complete();
  }
  // The exit first: whoever restarts the core knows why before it hears "stopped".
  if (was == State::running) _exit.add(CoreExit{code, *_lastError});
  _status.add(VpnConnectionStatus::stopped);
  if (was == State::running) _error.add(*_lastError);
}

Task<void> XrayDesktopEngine::stop() {
  _stopTraffic();
  const State state = _state.state();
  if (state == State::idle || state == State::preparing) {
    if (state == State::preparing) {
      _cancelStart();
      _moveTo(State::idle, "stopped before the core was launched");
    }
    _status.add(VpnConnectionStatus::stopped);
    co_return;
  }
  if (state == State::waitingReady) _cancelStart();
  std::optional<SharedResult<void>> stopped;
  if (state == State::stopping) {
    stopped = _stopped->result();
  } else if (state == State::running) {
    stopped = _beginStop("stop");
  } else {
    stopped = _beginStop("stopped while the core was starting");
  }
  co_await *stopped;
}

SharedResult<void> XrayDesktopEngine::_beginStop(const std::string& why) {
  const auto run = _process;
  _stopTraffic();
  _moveTo(State::stopping, why);
  _stopped.emplace();
  const SharedResult<void> done = _stopped->result();
  _status.add(VpnConnectionStatus::stopping);
  _scope.spawn(_terminate(run));
  return done;
}

Task<void> XrayDesktopEngine::_terminate(std::shared_ptr<CoreRun> run) {
  run->child->terminate();
  // Awaited into named values: GCC 12 miscompiles a co_await inside a
  // condition of this coroutine.
  const SharedResult<void> handled = run->handled.result();
  const bool gone = co_await awaitWithin(handled, kTermWait);
  if (gone || _process != run) co_return;
  // A core that ignores SIGTERM would keep the tunnel, the routes and the
  // ports while the status says "stopped".
  run->child->kill();
  const SharedResult<void> exited = run->exited.result();
  co_await awaitWithin(exited, kKillWait);
  _onExit(run, -1);
}

Task<std::optional<std::pair<int64_t, int64_t>>> XrayDesktopEngine::_fetchStats() {
  try {
    if (!_metricsClient) {
      HttpClientOptions options;
      options.proxy = "DIRECT";
      options.ioTimeout = 1s;
      _metricsClient = std::make_unique<HttpClient>(options);
    }
    HttpRequest request(_metricsUrl);
    request.openTimeout = 1s;
    request.timeout = 2s;
    request.maxBodyBytes = kMaxMetricsBytes;
    const HttpResponse response = co_await _metricsClient->send(std::move(request));
    if (response.status != 200) co_return std::nullopt;
    const auto doc = jsonread::parse(utf8::makeValid(response.body));
    co_return std::make_pair(counter(doc, "downlink"), counter(doc, "uplink"));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

void XrayDesktopEngine::_startTraffic() {
  _stopTraffic();
  _trafficTimer = Scheduler::current().every(1s, [this] { _trafficScope.spawn(_trafficTick()); });
  _trafficScope.spawn(coreerrorlog::keepSmall(errorLogPath()));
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
  if (!_documentHasApi) {
    // The routes lead where they were written to; another server needs a restart.
    const auto wanted = tag == "auto" ? std::nullopt : std::optional<std::string>(tag);
    if (wanted == _writtenPin) co_return;
    throw AppError(kSwitchNeedsRestart);
  }
  const auto coreTag = tag == "auto" ? std::optional<std::string>("auto") : coreTagOf(tag);
  if (!coreTag) throw AppError("xray api bo: " + L10n::s().engineServerNotRunning);
  const CoreCandidate running = core();
  ProcessSpec spec(bo(running.executable, apiSocket(), *coreTag));
  spec.workingDirectory = running.folder;
  spec.environment = _environment();
  spec.inheritEnvironment = false;
  const ProcessResult result = co_await runProcess(std::move(spec), kApiTimeout);
  if (result.exitCode != 0) throw AppError("xray api bo: " + trim(result.stderrText));
}

Task<VpnDelay> XrayDesktopEngine::urlTest() {
  auto batch = std::make_shared<VpnDelay>();
  XrayProbes::OnResult relay = delayRelay(_document, _delay, batch);
  co_await XrayProbes::measureAll(_configText, std::move(relay));
  co_return *batch;
}

Task<std::optional<std::string>> XrayDesktopEngine::grantLinuxCapabilities(
    PrivilegedTools tools) {
  // The file the locator would run, so the grant lands where it is used.
  const auto chosen = CoreLocator::choose();
  const std::string path = chosen ? chosen->executable : paths::coreBinaryDir() + "/xray";
  const auto& s = L10n::s();
  if (!exists(path)) co_return s.coreNotFound;
  // Checked before the password is asked for: a capability on a file that
  // someone else can replace would be theirs.
  if (auto refusal = CoreFiles::grantRefusal(path)) co_return refusal;
  if (!g_file_test(tools.pkexec.c_str(), G_FILE_TEST_IS_EXECUTABLE)) {
    co_return s.grantNoPkexec(CoreFiles::setcapCommand(path));
  }
  if (!g_file_test(tools.setcap.c_str(), G_FILE_TEST_IS_EXECUTABLE)) co_return s.grantNoSetcap;
  // What the user is asked about; checked again once pkexec returns.
  std::optional<CoreFingerprint> before = co_await CoreGrant::fingerprint(path);
  ProcessResult result;
  try {
    result = co_await runProcess(ProcessSpec(setcap(tools, path)), kPkexecWait);
  } catch (const std::exception& e) {
    co_return L10n::s().corePkexecFailed(e.what(), CoreFiles::shellQuote(path));
  }
  if (result.exitCode == 0) co_return co_await CoreGrant::swapCheck(path, std::move(before));
  if (result.exitCode == kPkexecDismissed) co_return L10n::s().grantCancelled;
  const std::string error = trim(result.stderrText);
  co_return error.empty() ? L10n::s().corePkexecExited(result.exitCode) : error;
}

}  // namespace zelk
