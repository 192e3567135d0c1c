/*
 * Runs the built zelkctl in two ways. The Subprocess way is driven by the test's loop: output
 * lines reach handlers as they come, and runZelkctl collects them until the child ends. The
 * GSubprocess way blocks the calling thread while it feeds standard input and gathers both outputs
 * whole, so it does not suit a child that needs a server run by that same thread.
 */
#include "support/zelkctl.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "core/async/run.hpp"
#include "support/children.hpp"

namespace zelk::test {

std::string localVless(const std::string& name, int port) {
  return "vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:" + std::to_string(port) +
         "?encryption=none&type=tcp#" + name;
}

std::string ZelkctlRun::errText() const {
  std::string text;
  for (const auto& line : err) text += (text.empty() ? "" : "\n") + line;
  return text;
}

std::unique_ptr<Subprocess> startZelkctl(const std::vector<std::string>& args, Environment env,
                                         Subprocess::LineHandler onStdout,
                                         Subprocess::LineHandler onStderr, bool ownGroup) {
  std::vector<std::string> argv{std::string(ZELK_BIN_DIR) + "/zelkctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessSpec spec(std::move(argv));
  // Both spellings are set because HTTP clients differ in which one they read.
  env.emplace_back("no_proxy", "127.0.0.1,localhost");
  env.emplace_back("NO_PROXY", "127.0.0.1,localhost");
  spec.environment = std::move(env);
  spec.ownSession = ownGroup;
  return std::make_unique<Subprocess>(std::move(spec), std::move(onStdout), std::move(onStderr));
}

ZelkctlRun runZelkctl(const std::vector<std::string>& args, Environment env) {
  ZelkctlRun run;
  // The handlers write into run by reference; child is declared after it and so is destroyed
  // first.
  auto child = startZelkctl(
      args, std::move(env), [&run](const std::string& line) { run.out.push_back(line); },
      [&run](const std::string& line) { run.err.push_back(line); });
  run.status = runUntilComplete(child->wait());
  return run;
}

ZelkctlOutput zelkctlWithInput(const std::vector<std::string>& args, const std::string& input,
                               const char* lang) {
  GSubprocessLauncher* launcher = childLauncher(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                    G_SUBPROCESS_FLAGS_STDERR_PIPE));
  g_subprocess_launcher_setenv(launcher, "LANG", lang, TRUE);
  // These variables take precedence over LANG for messages, so one inherited from the test's
  // environment would defeat the lang argument.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
    g_subprocess_launcher_unsetenv(launcher, name);
  }
  g_subprocess_launcher_setenv(launcher, "TZ", "Europe/Moscow", TRUE);
  // The array borrows the strings of args, which outlive the spawn, and must end with a null
  // pointer.
  std::vector<const char*> argv{ZELK_BIN_DIR "/zelkctl"};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  g_object_unref(launcher);
  ZelkctlOutput run;
  if (process == nullptr) {
    // ADD_FAILURE marks the test failed without leaving the function, which has to return a value;
    // the caller then sees status -1 and empty outputs.
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return run;
  }
  // communicate() writes and reads together, so no pipe can fill up.
  GBytes* in = g_bytes_new(input.data(), input.size());
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  if (g_subprocess_communicate(process, in, nullptr, &out, &err, &error)) {
    gsize n = 0;
    const auto* o = static_cast<const char*>(g_bytes_get_data(out, &n));
    // For an empty output g_bytes_get_data may return null with n = 0, and a null pointer must not
    // reach assign().
    run.out.assign(o ? o : "", n);
    const auto* e = static_cast<const char*>(g_bytes_get_data(err, &n));
    run.err.assign(e ? e : "", n);
    run.status = g_subprocess_get_exit_status(process);
  } else {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  g_bytes_unref(in);
  if (out) g_bytes_unref(out);
  if (err) g_bytes_unref(err);
  g_object_unref(process);
  return run;
}

}  // namespace zelk::test
