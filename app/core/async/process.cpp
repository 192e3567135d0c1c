/*
 * Starts a child through GSubprocess and follows it with three tasks: a pump for each output pipe
 * and one that waits for the exit. They share a State held by shared_ptr, which a task can still
 * read after the Subprocess has gone. Each task records its end there, and whichever comes last
 * completes the result that wait() hands out. runProcess() builds on this, collecting the lines
 * and bounding the wait.
 */
#include "core/async/process.hpp"

#include <gio/gio.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

#include "core/async/combinators.hpp"
#include "core/async/gio.hpp"
#include "core/async/shared_result.hpp"
#include "core/utils/utf8.hpp"

namespace zelk {

struct Subprocess::State {
  GObjectPtr<GSubprocess> process;
  LineHandler handlers[2];
  size_t maxLine = 0;
  bool pipeOpen[2] = {true, true};
  std::optional<int> exitCode;
  // Set by the destructor. The pumps test it after calling a handler, since the handler may have
  // destroyed the Subprocess.
  bool dropped = false;
  Completer<int> done;
  std::optional<PendingIo> running;
  TaskScope scope;

  // Called from both pumps and from awaitExit, because the exit status and the two ends of output
  // can arrive in any order.
  void finishIfDone() {
    if (!exitCode || pipeOpen[0] || pipeOpen[1] || done.isDone()) return;
    // Released before the result is completed, so a finished child no longer holds back virtual
    // time.
    running.reset();
    done.complete(*exitCode);
  }
};

namespace {

using State = Subprocess::State;

void deliver(State& state, int pipe, std::string_view raw) {
  // The cut counts bytes and may split a UTF-8 character; makeValid() then deals with the broken
  // end.
  if (state.maxLine > 0 && raw.size() > state.maxLine) raw = raw.substr(0, state.maxLine);
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  if (state.handlers[pipe]) state.handlers[pipe](utf8::makeValid(raw));
}

Task<void> pump(std::shared_ptr<State> state, GInputStream* stream, int pipe) {
  // Holds the unfinished line between reads, as a chunk can end anywhere, even inside a character.
  std::string pending;
  bool cut = false;  // the rest of an over-long line is being dropped
  for (;;) {
    std::string chunk;
    try {
      chunk = co_await readBytes(stream, 8192);
    } catch (const IoError&) {
      // A broken pipe ends the output like an end of file.
    }
    if (chunk.empty()) break;
    pending += chunk;
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      // This newline ends the line whose beginning was already delivered, so the text before it is
      // dropped and normal delivery resumes with the next line.
      if (cut) {
        cut = false;
        continue;
      }
      deliver(*state, pipe, std::string_view(pending).substr(start, end - start));
      if (state->dropped) co_return;  // a handler let the process go
    }
    pending.erase(0, start);
    // With a limit of 10, a 12-byte chunk without a newline delivers its first 10 bytes and sets
    // `cut`. Later chunks of that line are discarded up to its newline, and `pending` is cleared
    // whenever it outgrows the limit again.
    if (state->maxLine > 0 && pending.size() > state->maxLine) {
      if (!cut) deliver(*state, pipe, pending);
      if (state->dropped) co_return;
      cut = true;
      pending.clear();
    }
  }
  if (!pending.empty() && !cut) deliver(*state, pipe, pending);
  if (state->dropped) co_return;
  state->pipeOpen[pipe] = false;
  state->finishIfDone();
}

Task<void> awaitExit(std::shared_ptr<State> state) {
  GSubprocess* process = state->process.get();
  try {
    co_await GioCall<gboolean>(
        [process](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
          g_subprocess_wait_async(process, cancel, ready, data);
        },
        [](GObject* source, GAsyncResult* result, GError** error) {
          return g_subprocess_wait_finish(G_SUBPROCESS(source), result, error);
        });
  } catch (const IoError&) {
    co_return;  // only cancellation ends the wait early
  }
  // The signal is tested first because an exit status exists only for a normal exit. A child ended
  // by SIGKILL gives -9.
  state->exitCode = g_subprocess_get_if_signaled(process) ? -g_subprocess_get_term_sig(process)
                                                          : g_subprocess_get_exit_status(process);
  state->finishIfDone();
}

}  // namespace

namespace {

pid_t endChildrenWith = 0;  // the process whose end ends its children; 0 = off

enum ChildSetup : uintptr_t { kEndWithParent = 1, kOwnSession = 2 };

// Runs in the child between fork and exec: async-signal-safe calls only.
void setUpChild(gpointer flags) {
  const auto setup = reinterpret_cast<uintptr_t>(flags);
  if ((setup & kOwnSession) != 0) setsid();
  if ((setup & kEndWithParent) != 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != endChildrenWith) raise(SIGTERM);  // the parent went before the line above
  }
}

}  // namespace

void Subprocess::endChildrenWithThisProcess() {
  endChildrenWith = getpid();
}

Subprocess::Subprocess(ProcessSpec spec, LineHandler onStdout, LineHandler onStderr)
    : _state(std::make_shared<State>()) {
  GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                    G_SUBPROCESS_FLAGS_STDERR_PIPE)));
  uintptr_t setup = 0;
  // Compared with the current pid rather than with zero, so a forked copy of this process does not
  // take over the setting.
  if (endChildrenWith == getpid()) setup |= kEndWithParent;
  if (spec.ownSession) setup |= kOwnSession;
  if (setup != 0) {
    // The flags travel inside the pointer value itself, so there is no memory to keep alive or
    // free.
    g_subprocess_launcher_set_child_setup(launcher.get(), setUpChild,
                                          reinterpret_cast<gpointer>(setup), nullptr);
  }
  if (!spec.workingDirectory.empty()) {
    g_subprocess_launcher_set_cwd(launcher.get(), spec.workingDirectory.c_str());
  }
  // Must come before the loop below: set_environ replaces the whole environment and would discard
  // variables added earlier.
  if (!spec.inheritEnvironment) {
    const gchar* const none[] = {nullptr};
    g_subprocess_launcher_set_environ(launcher.get(), const_cast<gchar**>(none));
  }
  for (const auto& [name, value] : spec.environment) {
    g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value.c_str(), TRUE);
  }
  std::vector<const char*> argv;
  // These pointers refer to the strings in `spec.argv`, which must stay unchanged until the spawn.
  for (const auto& arg : spec.argv) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &error);
  if (!process) throwGError(error);
  _state->process.reset(process);
  // GLib forgets the pid as soon as it has reaped a quick child.
  const char* id = g_subprocess_get_identifier(process);
  _pid = id ? std::atoi(id) : 0;
  // Nothing is ever written to the child: it reads end of file at once.
  g_output_stream_close(g_subprocess_get_stdin_pipe(process), nullptr, nullptr);
  // The handlers and the line limit are stored before the pumps that read them are spawned.
  _state->handlers[0] = std::move(onStdout);
  _state->handlers[1] = std::move(onStderr);
  _state->maxLine = spec.maxLineBytes;
  _state->running.emplace();
  _state->scope.spawn(pump(_state, g_subprocess_get_stdout_pipe(process), 0));
  _state->scope.spawn(pump(_state, g_subprocess_get_stderr_pipe(process), 1));
  _state->scope.spawn(awaitExit(_state));
}

Subprocess::~Subprocess() {
  // Set first, so that a pump whose handler is running this destructor stops when the handler
  // returns.
  _state->dropped = true;
  if (!_state->exitCode) g_subprocess_force_exit(_state->process.get());
  // The tasks hold the State and the State holds their scope, a cycle that lasts until the tasks
  // end or are closed here.
  _state->scope.close();
  _state->running.reset();
  if (!_state->done.isDone()) {
    _state->done.fail(std::make_exception_ptr(StateError("The process was dropped")));
  }
}

bool Subprocess::finished() const {
  return _state->done.isDone();
}

std::optional<int> Subprocess::exitCode() const {
  // The State may know the code while a pipe is still open; it is withheld until then, so that
  // exitCode() and finished() agree.
  return finished() ? _state->exitCode : std::nullopt;
}

void Subprocess::terminate() {
  if (!_state->exitCode) g_subprocess_send_signal(_state->process.get(), SIGTERM);
}

void Subprocess::kill() {
  if (!_state->exitCode) g_subprocess_force_exit(_state->process.get());
}

Task<int> Subprocess::wait() {
  // Kept as a local of this frame, so the wait itself does not go through the Subprocess, which
  // may be destroyed meanwhile.
  auto result = _state->done.result();
  co_return co_await result;
}

namespace {

Task<int> waitBounded(Subprocess& process, std::chrono::milliseconds timeout) {
  co_return co_await withTimeout(process.wait(), timeout);
}

}  // namespace

Task<ProcessResult> runProcess(ProcessSpec spec, std::chrono::milliseconds timeout) {
  // Shared between this frame and the line handlers, so the vectors live as long as either needs
  // them.
  auto out = std::make_shared<std::vector<std::string>>();
  auto err = std::make_shared<std::vector<std::string>>();
  Subprocess process(
      std::move(spec), [out](const std::string& line) { out->push_back(line); },
      [err](const std::string& line) { err->push_back(line); });
  ProcessResult result;
  // On a time-out the Subprocess goes with this frame and kills the child.
  result.exitCode = co_await waitBounded(process, timeout);
  auto join = [](const std::vector<std::string>& lines) {
    std::string text;
    // The newline goes before each line but the first: "a" and "b" give "a\nb", with none at the
    // end.
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
  };
  result.stdoutText = join(*out);
  result.stderrText = join(*err);
  co_return result;
}

}  // namespace zelk
