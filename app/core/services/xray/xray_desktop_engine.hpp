#pragma once
// The desktop engine: runs the Xray core as a supervised child process.
//
// It prepares its work directory ({application support}/xray, user-only),
// writes the configuration there (user-only: it holds every server's
// credentials), kills a core that an earlier run left behind, refuses a core
// too old for what we write (its version is read once per file, without
// blocking the loop), starts the core, decides when the tunnel is up (its
// start line in its error log, or a poll of its metrics endpoint: every 20 ms
// in the first second, then every 250 ms; either confirmed by a metrics
// answer; at most 15 s),
// reports status, traffic, probe delays and unexpected exits on its four
// streams, switches the balancer through the core's API and stops the core
// (SIGTERM; SIGKILL after 5 s). The core runs in a session of its own, so
// only we stop it: a terminal's Ctrl-C reaches the program, which stops the
// core as on any stop.
//
// Nothing another local program could read or use carries a server's
// secret or lets it steer the tunnel: the core runs the builder's document
// with opaque server tags, its API on a Unix socket in a private folder
// ({runtime dir}/com.dovovur.app, else the work folder when the path fits a
// socket address), and the metrics endpoint and probe proxies on free
// loopback ports chosen for each session (fixed ones would let any local
// account block every connect), the probes asking for a password of this
// session (core_document.hpp).
// A core older than the socket API runs without the API: a pinned server is
// written into the routes, and switching servers restarts the core (the
// Logs say why, once per core version).
// Delays and overrides are translated between profile ids and core tags here.
// The core starts with a small fixed environment, and a core left by an
// earlier run is ended only when /proc shows our executable running our
// configuration, started when the pid file says.
//
// What the engine does is one state (State), changed only in _moveTo, which
// checks and logs every move. start() and stop() only wait for work the
// engine runs itself: a start in its own scope, a stop in the engine's scope,
// each with its outcome as a shared result. So a caller that stops waiting
// never cuts a stop short, and stop() overtakes a start at any of its waits:
// the start's work is cancelled, a launched core is stopped, and start()
// fails with CancelledError.
//
// Every step that resumes after a wait compares the child it started with
// the current one, so a late exit of an old core never touches a newer one.
// One engine lives for the whole program; destroying it kills a core that is
// still running.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/scheduler.hpp"
#include "core/async/shared_result.hpp"
#include "core/async/stream.hpp"
#include "core/async/task_scope.hpp"
#include "core/features/settings/core_files.hpp"
#include "core/services/vpn_engine.hpp"
#include "core/services/xray/core_document.hpp"
#include "core/services/xray/core_locator.hpp"
#include "core/services/xray/core_version.hpp"
#include "core/services/xray/geo_assets.hpp"
#include "core/services/xray/xray_tun.hpp"
#include "core/utils/state_machine.hpp"

namespace zelk {

class HttpClient;

class XrayDesktopEngine final : public VpnEngine {
 public:
  static constexpr const char* kCoreNotRunning = "Ядро не запущено";
  // Why a core without the API is restarted to switch servers (a log line).
  static constexpr const char* kSwitchNeedsRestart =
      "у ядра нет API маршрутизации: сервер сменится перезапуском";

  // What the engine waits for.
  enum class State {
    idle,          // no core of ours runs: waits for start()
    preparing,     // a start: waits for the folder, a leftover core's end, the ports
    waitingReady,  // the core runs: waits for its start line or metrics (at most 15 s)
    running,       // the core is ready: waits for its exit or stop()
    stopping,      // SIGTERM sent: waits for the core's exit (SIGKILL after 5 s)
  };
  static const char* stateName(State state);

  // `coreDir` overrides where the core is looked for (zelkctl's --core-dir);
  // none means the core that core_locator.hpp's rule picks.
  explicit XrayDesktopEngine(std::optional<std::string> coreDir = std::nullopt);
  ~XrayDesktopEngine() override;
  XrayDesktopEngine(const XrayDesktopEngine&) = delete;
  XrayDesktopEngine& operator=(const XrayDesktopEngine&) = delete;

  Task<void> init(std::string configText) override;
  Task<void> start() override;
  Task<void> stop() override;
  Task<void> selectOutbound(std::string tag) override;
  Task<VpnDelay> urlTest() override;
  void pinServer(std::optional<std::string> tag) override { _pin = std::move(tag); }

  BroadcastStream<VpnConnectionStatus> statusStream() const override { return _status.stream(); }
  BroadcastStream<VpnTraffic> trafficStream() const override { return _traffic.stream(); }
  BroadcastStream<VpnDelay> delayStream() const override { return _delay.stream(); }
  BroadcastStream<std::string> errorStream() const override { return _error.stream(); }
  BroadcastStream<CoreExit> exitStream() const override { return _exit.stream(); }
  std::optional<DateTime> startedAt() const override { return _startedAt; }
  State state() const { return _state.state(); }

  const std::string& workDir() const { return _workDir; }
  const std::string& configPath() const { return _configPath; }
  std::string pidFile() const { return _workDir + "/xray.pid"; }
  // The API's socket in the written document; empty while none is written.
  const std::string& apiSocket() const { return _apiSocket; }
  // The metrics endpoint of the written document.
  const std::string& metricsUrl() const { return _metricsUrl; }
  std::string errorLogPath() const { return _workDir + "/xray-error.log"; }
  const GeoAssets& geo() const { return _geo; }
  // The text last written by init(); the latency probes read it.
  const std::string& configText() const { return _configText; }
  const std::optional<std::string>& lastError() const { return _lastError; }
  // The tag the core knows a server (profile id) by in the last written
  // configuration; nothing for an id that is not in it.
  std::optional<std::string> coreTagOf(const std::string& profileTag) const;
  bool started() const { return _state.is(State::running); }
  // The running core's process id.
  std::optional<int> pid() const;
  // The core this engine runs: the executable it starts and the folder of
  // its files (geo data, `xray api bo`, a leftover core's check).
  CoreCandidate core() const;
  std::string coreDir() const { return core().folder; }
  std::string executable() const { return core().executable; }
  // Whether the written document gives the core its routing API.
  bool documentHasApi() const { return _documentHasApi; }

  // The TUN device for this system's DNS servers and IPv6 setting.
  static XrayTun platformTun();
  // Lets the core create the TUN device without running as root (pkexec
  // setcap, both by absolute path). Refuses, before the password is asked
  // for, a core that others could replace. Nothing on success, else the
  // message to show.
  static Task<std::optional<std::string>> grantLinuxCapabilities(
      PrivilegedTools tools = PrivilegedTools::system());

  // What the pid file records of a running core.
  struct CoreRecord {
    int pid = 0;
    std::optional<uint64_t> startTime;  // clock ticks after boot, /proc/{pid}/stat field 22
    std::string configPath;
  };

 private:
  friend struct XrayDesktopEngineTestAccess;
  struct CoreRun;

  static std::string _recordText(const CoreRecord& record);
  // Nothing for a text without a positive pid on its first line.
  static std::optional<CoreRecord> _parseRecord(std::string_view text);
  // The start time of a running process, from /proc.
  static std::optional<uint64_t> _startTimeOf(int pid);
  // True when /proc shows the recorded process running `executable` with the
  // recorded configuration (and, when recorded, started at that time).
  static bool _isOurXray(const CoreRecord& record, const std::string& executable);
  // The first of `ports` that is in use on 127.0.0.1, if any.
  static std::optional<int> _busyPort(const std::vector<int>& ports);
  // `count` distinct loopback ports that are free now.
  static std::vector<int> _freePorts(size_t count);
  // The folder for the API socket: {runtimeDir}/com.dovovur.app (made 0700;
  // a link, another owner's folder or one too long for a socket address is
  // passed over), else `workDir` when the socket's path fits; else nothing.
  static std::optional<std::string> _socketFolder(const std::string& runtimeDir,
                                                  const std::string& workDir);
  // Whether the permission hint can help with a core that failed to start,
  // given its own words and exit code: the words say so, or they say nothing
  // about why and its file lacks the capabilities. Never for a refused
  // document (exit 23) or a core ended by a signal.
  static bool _permissionMayBeTheCause(const std::string& words, int code, bool fileCapable);

  static bool _allows(State from, State to);
  void _moveTo(State to, const std::string& why);
  Task<void> _runStart(Completer<void> outcome);
  Task<void> _launch();
  // Cancels the start in progress; its caller gets CancelledError.
  void _cancelStart();
  // Sends the running core SIGTERM (state stopping); the result completes
  // once it has exited.
  SharedResult<void> _beginStop(const std::string& why);
  Task<void> _terminate(std::shared_ptr<CoreRun> run);
  Task<void> _prepare();
  // Writes the document the core runs from _source, as the core's version
  // and the pinned server ask.
  void _writeDocument();
  // _writeDocument() during a start: a failure ends the start (state idle).
  void _rewrite(const std::string& why);
  // Moves the metrics endpoint and the probe proxies of _source to free ports.
  void _choosePorts();
  // `message`, with the permission hint when it can help (see above).
  std::string _startFailure(const std::string& message, int code) const;
  // Throws CoreVersionError for a core that cannot run our documents; a
  // core without the socket API gets a document without the API.
  Task<void> _checkVersion(std::string executable);
  void _prepareDirs();
  Task<void> _killStale();
  std::vector<std::pair<std::string, std::string>> _environment() const;
  void _seedGeoFromInstall();
  Task<void> _watch(std::shared_ptr<CoreRun> run);
  Task<void> _downloadGeo();
  void _onOutput(const std::string& line);
  void _onExit(const std::shared_ptr<CoreRun>& run, int code);
  Task<std::optional<std::pair<int64_t, int64_t>>> _fetchStats();
  void _startTraffic();
  void _stopTraffic();
  Task<void> _trafficTick();

  std::optional<std::string> _coreDirOverride;
  std::string _workDir;
  std::string _configPath;
  GeoAssets _geo;
  std::string _configText;
  nlohmann::ordered_json _source;  // init()'s document before the core's own changes
  bool _useApi = true;             // the core can listen for its API on a Unix socket
  bool _documentHasApi = false;
  std::optional<std::string> _pin;          // pinServer()
  std::optional<std::string> _writtenPin;   // what the written routes lead to without the API
  std::optional<CoreVersion> _noApiLogged;  // the version last told about in the log
  std::shared_ptr<const CoreDocument> _document;
  std::vector<int> _tcpPorts;  // what the written configuration listens on
  std::string _apiSocket;
  std::string _metricsUrl;
  // One client for every metrics request: a new one costs more than the
  // request itself, and the readiness poll asks often.
  std::unique_ptr<HttpClient> _metricsClient;
  std::shared_ptr<CoreRun> _process;  // set while waitingReady, running or stopping
  StateMachine<State> _state{"XrayDesktopEngine", State::idle, &stateName, &_allows};
  std::optional<Completer<void>> _startOutcome;  // while preparing or waitingReady
  std::optional<Completer<void>> _stopped;       // while stopping
  std::optional<std::string> _lastError;
  std::optional<DateTime> _startedAt;

  struct Sample {
    std::chrono::microseconds at;
    int64_t down;
    int64_t up;
  };
  Timer _trafficTimer;
  std::optional<Sample> _lastSample;

  StreamController<VpnConnectionStatus> _status;
  StreamController<VpnTraffic> _traffic;
  StreamController<VpnDelay> _delay;
  StreamController<std::string> _error;
  StreamController<CoreExit> _exit;

  // Traffic fetches in flight; cancelled when polling stops.
  TaskScope _trafficScope;
  // The start in progress; cancelled by stop().
  TaskScope _startScope;
  // Watchers of the core, stops, leftover kills and background downloads;
  // closed first on destruction.
  TaskScope _scope;
  std::optional<SharedResult<void>> _ready;
};

}  // namespace zelk
