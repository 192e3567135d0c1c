#pragma once
// A program of the build started the way a user starts it: its own scratch
// HOME, its output in a file (never the test's output pipe), and it ends with
// the test process if that dies first.
#include <gio/gio.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace zelk::test {

using Environment = std::map<std::string, std::string>;

// HOME and the XDG folders of a scratch user below dir, created.
Environment scratchUser(const TempDir& dir);

class AppProcess {
 public:
  // env is laid over the test's own environment (its PATH finds argv[0]);
  // output goes to logFile.
  AppProcess(const std::vector<std::string>& argv, const Environment& env,
             const std::string& logFile);
  ~AppProcess();  // stop()
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  bool started() const { return _child != nullptr; }
  pid_t pid() const;
  bool running();
  // The exit status once it ended within timeout ("-signal" when killed).
  std::optional<int> waitExit(std::chrono::milliseconds timeout);
  void signal(int number);
  // SIGTERM, then SIGKILL when it does not end within 10 s.
  void stop();

  std::string output() const;
  // Whether its output holds text within timeout (false early if it ends).
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);

 private:
  GSubprocess* _child = nullptr;
  std::optional<int> _status;
  std::string _logFile;
};

}  // namespace zelk::test
