#pragma once
// What a test sees of a program's windows on the X display. Link X11
// ("// test-links: X11").
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct _XDisplay;

namespace zelk::test {

// The test's own connection to the display (XOpenDisplay(nullptr)), closed
// when it goes; null when there is no display.
struct DisplayCloser {
  void operator()(_XDisplay* display) const;
};
using DisplayConnection = std::unique_ptr<_XDisplay, DisplayCloser>;
DisplayConnection openDisplay();

struct MappedWindow {
  unsigned long id;
  int x, y, width, height;
};

// The viewable top-level window of process pid titled title, if there is one.
std::optional<MappedWindow> findMappedWindow(_XDisplay* display, pid_t pid,
                                             const std::string& title);

// Polls for that window until timeout, or until alive() says the process ended.
std::optional<MappedWindow> waitForMappedWindow(_XDisplay* display, pid_t pid,
                                                const std::string& title,
                                                std::chrono::milliseconds timeout,
                                                const std::function<bool()>& alive);

// Asks the window to close, as a window manager's close button does.
void requestClose(_XDisplay* display, unsigned long window);

}  // namespace zelk::test
