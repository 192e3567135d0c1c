#pragma once
// Children that tests start themselves (daemons, the runner): each ends with
// the test process, however that ends, and none writes to the test's own
// standard output or error, which the test runner reads to their end.
// (Children started through zelk::Subprocess end with the test too: every
// test program turns that on, see guard/.)
#include <gio/gio.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace zelk::test {

// A GSpawnChildSetupFunc: the child gets SIGTERM when the process whose pid
// is `parentPid` (GINT_TO_POINTER(getpid()) of the test) ends.
void endWithTest(gpointer parentPid);

// A launcher for a child that ends with the test; the streams not piped by
// `pipes` go to /dev/null.
GSubprocessLauncher* childLauncher(GSubprocessFlags pipes);

// Starts a child from a childLauncher(); null (and a test failure) when it
// cannot start.
GSubprocess* spawnChild(GSubprocessLauncher* launcher, std::initializer_list<const char*> argv);
GSubprocess* spawnChild(GSubprocessLauncher* launcher, const std::vector<std::string>& argv);

// SIGTERM, then waits for the child and releases it.
void endChild(GSubprocess* child);

}  // namespace zelk::test
