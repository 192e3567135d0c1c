/*
 * Finds a program's window from outside, over a separate X connection, and asks it to close. A
 * search walks the root window's direct children and compares process id, map state and title; the
 * polling wait repeats that search until a deadline. During a search Xlib's error handler, which
 * is shared by the whole process, is swapped out and then put back.
 */
#include "support/x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <thread>

namespace zelk::test {
namespace {

std::optional<unsigned long> cardinalProperty(Display* display, Window window, const char* name) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  const Atom atom = XInternAtom(display, name, False);
  // A property of another type still gives Success, but with no items, hence the separate count
  // check below.
  if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::optional<unsigned long> value;
  // Xlib hands out format-32 items as C longs, eight bytes each on 64-bit Linux, so a 32-bit type
  // would be wrong here.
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

// Windows of other programs come and go while the tree is read: a window
// gone between the query and a property read is not an error of the test.
int ignoreError(Display*, XErrorEvent*) {
  // Xlib's default handler would end the process; returning lets the failed call report its status
  // instead.
  return 0;
}

}  // namespace

void DisplayCloser::operator()(_XDisplay* display) const {
  XCloseDisplay(display);
}

DisplayConnection openDisplay() {
  return DisplayConnection(XOpenDisplay(nullptr));
}

std::optional<MappedWindow> findMappedWindow(_XDisplay* display, pid_t pid,
                                             const std::string& title) {
  Window root = DefaultRootWindow(display), parent, *children = nullptr;
  unsigned int count = 0;
  // Errors of earlier requests arrive here, under the previous handler, so the search does not
  // swallow them.
  XSync(display, False);
  const auto previous = XSetErrorHandler(ignoreError);
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) count = 0;
  std::optional<MappedWindow> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    const Window w = children[i];
    // A window without the property gives nullopt, which equals no pid, so it is skipped.
    if (cardinalProperty(display, w, "_NET_WM_PID") != static_cast<unsigned long>(pid)) continue;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, w, &attributes) == 0) continue;
    if (attributes.map_state != IsViewable || windowTitle(display, w) != title) continue;
    found = MappedWindow{w, attributes.x, attributes.y, attributes.width, attributes.height};
  }
  if (children != nullptr) XFree(children);
  // Brings in the remaining errors of this search before the previous handler returns.
  XSync(display, False);
  XSetErrorHandler(previous);
  return found;
}

std::optional<MappedWindow> waitForMappedWindow(_XDisplay* display, pid_t pid,
                                                const std::string& title,
                                                std::chrono::milliseconds timeout,
                                                const std::function<bool()>& alive) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline && alive()) {
    if (auto window = findMappedWindow(display, pid, title)) return window;
    std::this_thread::sleep_for(50ms);
  }
  // One last look catches a window that appeared during the final sleep, and makes a zero timeout
  // still search once.
  return findMappedWindow(display, pid, title);
}

void requestClose(_XDisplay* display, unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  // Without the flush the event could stay in Xlib's output buffer, as nothing here waits for a
  // reply.
  XFlush(display);
}

}  // namespace zelk::test
