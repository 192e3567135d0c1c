#pragma once
// Getting or updating the Xray core: asks the release API for the latest
// release, downloads this machine's archive with progress, checks it against
// the SHA-256 published beside it, unpacks it beside the installed core and
// puts it in once the new executable has answered "xray version".
//
// One update at a time; its phase changes in one place (a StateMachine) and
// every change notifies the listeners. Failures never escape update(): they
// land in phase() == failed and error(), and the installed core is untouched.
// While a tunnel runs, the checked core waits (phase waiting) and goes in
// once it has stopped, so a restart inside the running session never meets a
// core that lacks its permissions. The grant of those permissions is the
// caller's next step (needsGrant()).
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/async/change_notifier.hpp"
#include "core/async/task.hpp"
#include "core/async/task_scope.hpp"
#include "core/net/http_client.hpp"
#include "core/services/xray/core_installer.hpp"
#include "core/services/xray/core_release.hpp"
#include "core/utils/state_machine.hpp"

namespace zelk {

enum class CoreUpdatePhase {
  idle,         // nothing asked yet
  checking,     // waits for the release API's answer
  downloading,  // waits for the archive (progress())
  verifying,    // waits for the digest file, then compares
  installing,   // unpacking, asking the new core its version, renaming
  waiting,      // checked and unpacked; waits for the tunnel to stop
  done,         // installed, or already the latest
  failed,       // error() says why; nothing was changed
};

const char* coreUpdatePhaseName(CoreUpdatePhase phase);

// The version the core at `executable` answers to "xray version" (read once
// per file), or nothing when it does not answer.
Task<std::optional<std::string>> readCoreVersion(std::string executable);

struct CoreUpdateHooks {
  // The version the core at `executable` answers to "xray version", or
  // nothing when it does not answer; none = readCoreVersion.
  std::function<Task<std::optional<std::string>>(std::string executable)> readVersion{};
  // Whether a tunnel runs now; none = never.
  std::function<bool()> connected{};
  // uname's machine name; empty = this machine's.
  std::string machine{};
};

class CoreUpdateController : public ChangeNotifier {
 public:
  static constexpr auto kTunnelPoll = std::chrono::seconds(1);

  // `coreDir`: the user's core folder, where new cores land.
  CoreUpdateController(std::string coreDir, CoreUpdateHooks hooks,
                       std::optional<std::string> releasesOrigin = {},
                       HttpClientOptions clientOptions = {}, CoreLimits limits = {});
  ~CoreUpdateController() override;

  CoreUpdatePhase phase() const { return _phase.state(); }
  bool busy() const;
  // 0..1 while downloading, when the size is known.
  const std::optional<double>& progress() const { return _progress; }
  const std::optional<std::string>& error() const { return _error; }
  const std::optional<std::string>& latestVersion() const { return _latest; }
  // The version the installed core answered after the last install.
  const std::optional<std::string>& installedVersion() const { return _installed; }
  // Whether the last run put a new executable in place.
  bool replaced() const { return _replaced; }
  const std::string& coreDir() const { return _installer.coreDir(); }

  // Runs an update unless one runs; never fails. `current`: the version of
  // the core in use, if known (the latest release is then not downloaded
  // again).
  Task<void> update(std::optional<std::string> current = {});
  // update(), owned by this controller (a closed sheet does not stop it).
  void start(std::optional<std::string> current = {});

 private:
  Task<void> _run(std::optional<std::string> current);
  void _moveTo(CoreUpdatePhase phase, std::string_view why);

  CoreUpdateHooks _hooks;
  CoreReleaseClient _releases;
  CoreInstaller _installer;
  StateMachine<CoreUpdatePhase> _phase;
  std::optional<double> _progress;
  std::optional<std::string> _error;
  std::optional<std::string> _latest;
  std::optional<std::string> _installed;
  bool _replaced = false;
  TaskScope _work;
};

}  // namespace zelk
