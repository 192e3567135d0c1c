#pragma once
// Child processes over GSubprocess.
//
// Subprocess starts a child at construction (arguments, working directory,
// extra environment; stdin is closed) and owns it: standard output and error
// are read as UTF-8 lines (malformed bytes become U+FFFD, "\r\n" counts as a
// line end, a last line without a newline is still delivered) and handed to
// the line handlers on the loop, never after the Subprocess is gone.
// terminate() sends SIGTERM, kill() SIGKILL. The child counts as finished
// only when its exit status has arrived and both pipes are closed; wait()
// completes then. Destroying a Subprocess whose child still runs kills it
// (GLib reaps it) and fails pending waits with StateError.
//
// Exit codes follow one rule: 0-255 for a normal exit, minus the signal
// number for a child ended by a signal (-15 after SIGTERM).
//
// While a child runs it counts as real I/O in flight for the fake scheduler.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/task.hpp"

namespace zelk {

// What to run. Not an aggregate (see task.hpp on GCC 12).
struct ProcessSpec {
  explicit ProcessSpec(std::vector<std::string> argv) : argv(std::move(argv)) {}
  std::vector<std::string> argv;
  std::string workingDirectory;                                  // empty: ours
  std::vector<std::pair<std::string, std::string>> environment;  // added to ours
  bool inheritEnvironment = true;  // false: the child sees `environment` and nothing else
  // A longer output line is cut to this many bytes and the rest of it is
  // dropped, so a child that never ends a line cannot fill our memory. 0 = none.
  size_t maxLineBytes = 0;
  // The child leads a session (and process group) of its own: a terminal's
  // Ctrl-C or hang-up reaches us, not it, and only we stop it.
  bool ownSession = false;
};

class Subprocess {
 public:
  using LineHandler = std::function<void(const std::string& line)>;

  // Throws IoError when the child cannot be started (no such file, ...).
  explicit Subprocess(ProcessSpec spec, LineHandler onStdout = {}, LineHandler onStderr = {});
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  int pid() const { return _pid; }  // 0 when the child had ended before we asked
  bool finished() const;
  std::optional<int> exitCode() const;  // once finished

  void terminate();
  void kill();
  // The exit code, once the child has finished and its pipes are closed.
  Task<int> wait();

  // From now on every child this process starts gets SIGTERM when this
  // process ends, however it ends. Tests turn it on so that nothing they
  // start outlives them; the application leaves it off.
  static void endChildrenWithThisProcess();

  struct State;

 private:
  std::shared_ptr<State> _state;
  int _pid = 0;
};

struct ProcessResult {
  int exitCode = 0;
  std::string stdoutText;  // lines joined by "\n"
  std::string stderrText;
};

// Runs a short command to its end. When it is not finished within `timeout`
// (scheduler time), it is killed and TimeoutError is thrown.
Task<ProcessResult> runProcess(ProcessSpec spec, std::chrono::milliseconds timeout);

}  // namespace zelk
