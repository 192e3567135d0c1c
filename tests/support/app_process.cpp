/*
 * Runs a program as a GSubprocess and follows it by polling, with its output read back from a log
 * file. waitExit turns the default GLib main context until the child ends or time is up, so other
 * sources on that context are dispatched meanwhile. Once it has stored the exit status in _status,
 * signal and stop do nothing more.
 */
#include "support/app_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "support/private_bus.hpp"

namespace zelk::test {

using namespace std::chrono_literals;

Environment scratchUser(const TempDir& dir) {
  Environment env;
  for (const auto& [name, sub] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "data"},
                                  {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"}}) {
    const std::string path = dir.file(sub);
    g_mkdir_with_parents(path.c_str(), 0700);
    env[name] = path;
  }
  return env;
}

AppProcess::AppProcess(const std::vector<std::string>& argv, const Environment& env,
                       const std::string& logFile)
    : _logFile(logFile) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_SEARCH_PATH_FROM_ENVP);
  for (const auto& [name, value] : env) {
    g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
  }
  g_subprocess_launcher_set_stdout_file_path(launcher, logFile.c_str());
  g_subprocess_launcher_set_stderr_file_path(launcher, logFile.c_str());
  // On failure this is null and a test failure is already recorded; the methods below accept a
  // null child.
  _child = spawnChild(launcher, argv);
  g_object_unref(launcher);
}

AppProcess::~AppProcess() {
  stop();
  if (_child != nullptr) g_object_unref(_child);
}

pid_t AppProcess::pid() const {
  if (_child == nullptr) return 0;
  const char* id = g_subprocess_get_identifier(_child);
  return id != nullptr ? static_cast<pid_t>(std::stol(id)) : 0;
}

// Even a zero timeout makes one pass through the wait loop, so this can take about 10 ms, and it
// stores the status if the child has ended.
bool AppProcess::running() {
  return _child != nullptr && !waitExit(0ms).has_value();
}

std::optional<int> AppProcess::waitExit(std::chrono::milliseconds timeout) {
  if (_status || _child == nullptr) return _status;
  struct Wait {
    bool done = false;
  } wait;
  GCancellable* cancel = g_cancellable_new();
  g_subprocess_wait_async(
      _child, cancel,
      [](GObject*, GAsyncResult*, gpointer data) { static_cast<Wait*>(data)->done = true; },
      &wait);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The child watch lives on GLib's worker thread; the answer comes on this
  // thread's context, so spin it.
  do {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (wait.done) break;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  // The callback writes to wait, which lives on this stack frame, so the function must not return
  // before it has run. Cancelling ends only the wait; the child keeps running.
  if (!wait.done) {
    g_cancellable_cancel(cancel);
    while (!wait.done) g_main_context_iteration(nullptr, TRUE);
  }
  g_object_unref(cancel);
  // GLib drops the identifier once the child has ended, so an exit that arrives during the cancel
  // is still recorded. An exit with 3 gives 3, a death by SIGKILL gives -9.
  if (g_subprocess_get_identifier(_child) == nullptr) {
    _status = g_subprocess_get_if_signaled(_child) ? -g_subprocess_get_term_sig(_child)
                                                    : g_subprocess_get_exit_status(_child);
  }
  return _status;
}

void AppProcess::signal(int number) {
  if (_child != nullptr && !_status) g_subprocess_send_signal(_child, number);
}

void AppProcess::stop() {
  if (_child == nullptr || _status) return;
  signal(SIGTERM);
  if (waitExit(10s)) return;
  signal(SIGKILL);
  waitExit(10s);
}

std::string AppProcess::output() const {
  return fileExists(_logFile) ? readFile(_logFile) : std::string();
}

bool AppProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (output().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline || !running()) {
      // Reads once more, since the child may have written the text between the read above and its
      // end.
      return output().find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace zelk::test
