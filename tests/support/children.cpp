/*
 * Prepares launchers whose children are tied to the life of the test process, and starts and ends
 * such children. childLauncher passes the test's pid to endWithTest, which runs in the child
 * between fork and exec.
 */
#include "support/children.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

namespace zelk::test {

void endWithTest(gpointer parentPid) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != GPOINTER_TO_INT(parentPid)) raise(SIGTERM);  // the test went before the line above
}

GSubprocessLauncher* childLauncher(GSubprocessFlags pipes) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(pipes);
  g_subprocess_launcher_set_child_setup(launcher, endWithTest, GINT_TO_POINTER(getpid()), nullptr);
  if ((pipes & (G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE)) == 0) {
    g_subprocess_launcher_set_stdout_file_path(launcher, "/dev/null");
  }
  // A stream with no flag would be inherited from the test. Merged stderr is left alone because it
  // follows stdout.
  if ((pipes & (G_SUBPROCESS_FLAGS_STDERR_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE |
                G_SUBPROCESS_FLAGS_STDERR_MERGE)) == 0) {
    g_subprocess_launcher_set_stderr_file_path(launcher, "/dev/null");
  }
  return launcher;
}

GSubprocess* spawnChild(GSubprocessLauncher* launcher, std::initializer_list<const char*> argv) {
  return spawnChild(launcher, std::vector<std::string>(argv.begin(), argv.end()));
}

GSubprocess* spawnChild(GSubprocessLauncher* launcher, const std::vector<std::string>& argv) {
  std::vector<const char*> args;
  for (const auto& arg : argv) args.push_back(arg.c_str());
  // spawnv needs a null at the end; the other pointers borrow from argv, which outlives the call.
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* child = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  if (child == nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return child;
}

void endChild(GSubprocess* child) {
  // spawnChild returns null on failure, and that result may be passed on here.
  if (child == nullptr) return;
  g_subprocess_send_signal(child, SIGTERM);
  // This wait has no time limit, so the child must end on SIGTERM.
  g_subprocess_wait(child, nullptr, nullptr);
  g_object_unref(child);
}

}  // namespace zelk::test
