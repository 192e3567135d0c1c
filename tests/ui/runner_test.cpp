// test-links: X11
// The real runner under the test display: it must map its window with the
// module's size and title, and open the settings store in a fresh data home.
#include <glib.h>
#include <gtest/gtest.h>
// After gtest: Xlib defines None, a name gtest uses.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/children.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

// Other clients' windows come and go while the tree is walked (tests run two
// at a time on one display): a request about a window that is gone fails
// and the window is skipped, instead of Xlib's default handler ending the
// test (and leaving its children behind).
int skipVanishedWindows(Display* display, XErrorEvent* error) {
  if (error->error_code != BadWindow && error->error_code != BadDrawable) {
    char text[256];
    XGetErrorText(display, error->error_code, text, sizeof text);
    ADD_FAILURE() << "X error: " << text << " (request " << int(error->request_code) << ")";
  }
  return 0;
}

struct MappedWindow {
  int x, y, width, height;
};

std::optional<unsigned long> cardinalProperty(Display* display, Window window, const char* name) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  const Atom atom = XInternAtom(display, name, False);
  if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::optional<unsigned long> value;
  if (count == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
  XFree(data);
  return value;
}

std::string windowTitle(Display* display, Window window) {
  XTextProperty text;
  if (XGetWMName(display, window, &text) == 0 || text.value == nullptr) return {};
  std::string title(reinterpret_cast<char*>(text.value), text.nitems);
  XFree(text.value);
  return title;
}

// The viewable top-level window of process pid titled title, if there is one.
std::optional<MappedWindow> findMapped(Display* display, pid_t pid, const std::string& title) {
  Window root = DefaultRootWindow(display), parent, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<MappedWindow> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    const Window w = children[i];
    if (cardinalProperty(display, w, "_NET_WM_PID") != static_cast<unsigned long>(pid)) continue;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, w, &attributes) == 0) continue;
    if (attributes.map_state != IsViewable || windowTitle(display, w) != title) continue;
    found = MappedWindow{attributes.x, attributes.y, attributes.width, attributes.height};
  }
  if (children != nullptr) XFree(children);
  return found;
}

class Runner {
 public:
  explicit Runner(const zelk::test::TempDir& home) {
    const std::string exe = std::string(ZELK_BIN_DIR) + "/zelk_vpn";
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    char** env = g_get_environ();
    for (const char* dir : {"home", "data", "cache", "config"}) {
      g_mkdir_with_parents(home.file(dir).c_str(), 0700);
    }
    env = g_environ_setenv(env, "HOME", home.file("home").c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_DATA_HOME", home.file("data").c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_CACHE_HOME", home.file("cache").c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_CONFIG_HOME", home.file("config").c_str(), TRUE);
    // Its output goes to a file, never to the test's own output, which the
    // test runner reads until every holder has closed it.
    _log = home.file("zelk_vpn.log");
    const int log = ::open(_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    GError* error = nullptr;
    const bool started = g_spawn_async_with_fds(
        nullptr, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, zelk::test::endWithTest,
        GINT_TO_POINTER(getpid()), &_pid, -1, log, log, &error);
    if (log >= 0) ::close(log);
    g_strfreev(env);
    EXPECT_TRUE(started) << (error ? error->message : "");
    if (error) g_error_free(error);
  }

  ~Runner() { stop(); }

  pid_t pid() const { return _pid; }
  std::string output() const { return zelk::test::readFile(_log); }

  // Whether the child is still running; reaps it when it is not.
  bool running() {
    if (_pid <= 0) return false;
    if (waitpid(_pid, &_status, WNOHANG) == _pid) _pid = 0;
    return _pid > 0;
  }
  int status() const { return _status; }

  // SIGTERM, then wait (SIGKILL if it does not go within 10 s).
  void stop() {
    if (!running()) return;
    kill(_pid, SIGTERM);
    for (auto waited = 0ms; waited < 10s; waited += 20ms) {
      if (!running()) return;
      std::this_thread::sleep_for(20ms);
    }
    kill(_pid, SIGKILL);
    waitpid(_pid, &_status, 0);
    _pid = 0;
  }

 private:
  GPid _pid = 0;
  int _status = 0;
  std::string _log;
};

TEST(RunnerTest, MapsTheModuleWindowAndOpensTheStore) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "needs an X display: run the suite through scripts/test";
  XSetErrorHandler(skipVanishedWindows);
  zelk::test::TempDir home;
  Runner runner(home);
  ASSERT_GT(runner.pid(), 0);

  std::optional<MappedWindow> window;
  for (auto waited = 0ms; waited < 20s && !window; waited += 50ms) {
    ASSERT_TRUE(runner.running()) << "zelk_vpn ended early, wait status " << runner.status()
                                  << ", output:\n"
                                  << runner.output();
    window = findMapped(display, runner.pid(), "Dovo VUR");
    if (!window) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(window.has_value()) << "no mapped window titled \"Dovo VUR\" within 20 s, output:\n"
                                  << runner.output();

  // The module sized the window and centred it on the only monitor.
  EXPECT_EQ(window->width, 420);
  EXPECT_EQ(window->height, 760);
  const Screen* screen = DefaultScreenOfDisplay(display);
  if (WidthOfScreen(screen) >= 420 && HeightOfScreen(screen) >= 760) {
    EXPECT_EQ(window->x, (WidthOfScreen(screen) - 420) / 2);
    EXPECT_EQ(window->y, (HeightOfScreen(screen) - 760) / 2);
  }

  const std::string store = home.file("data") + "/com.dovovur.app/zelk_store.json";
  ASSERT_TRUE(zelk::test::fileExists(store));
  EXPECT_EQ(zelk::test::readFile(store), "{}");

  runner.stop();
  EXPECT_FALSE(runner.running());
  XCloseDisplay(display);
}

}  // namespace
