#pragma once
// Running the core: start failures, geo data, probes.
// Plain texts are strings; texts with inserted values are functions.
#include <functional>
#include <string>

namespace zelk {

struct EngineMessages {
  std::string engineXrayNotFound;     // the core executable is missing at start
  std::string engineTunnelTimeout;    // not ready within 15 s
  std::string engineExitedOnStartup;  // exited while starting, nothing said why
  std::string engineTunHint;          // appended to failures that may be about permissions
  std::function<std::string(const std::string& error)> engineCouldntStart;
  std::function<std::string(int code)> engineExitedWithCode;
  std::function<std::string(int port)> enginePortBusy;  // a port the core needs is taken
  std::string engineServerNotRunning;  // a balancer override for a server the core does not run
  std::function<std::string(const std::string& version)> engineCoreTooOld;  // below the minimum
  std::string engineCoreVersionUnknown;  // `xray version` gave no version
  std::string engineNoSocketFolder;      // no folder short enough for the API socket
  std::function<std::string(int signal)> engineStoppedBySignal;  // ended by a signal not ours

  std::string coreNotFound;       // grant action and the sidebar's core note
  std::string coreReinstallNote;  // below coreNotFound in the sidebar
  std::string corePermissionsGranted;
  std::function<std::string(int code)> corePkexecExited;
  std::function<std::string(const std::string& error, const std::string& path)> corePkexecFailed;

  static EngineMessages en();
  static EngineMessages ru();
};

}  // namespace zelk
