#pragma once
// The top-level window as the module sees it: size, position, title,
// visibility and close requests.
#include <functional>
#include <optional>
#include <string>

#include "platform/plugin.hpp"

namespace zelk::platform {

enum class WindowEvent { close, focus, blur, show, hide };
enum class TitleBarStyle { normal, hidden };

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

struct WindowOptions {
  std::optional<WindowSize> size;
  std::optional<WindowSize> minimumSize;
  // Centre on the monitor that holds the mouse pointer.
  bool center = false;
  std::optional<std::string> title;
  std::optional<TitleBarStyle> titleBarStyle;
  bool windowButtonVisibility = true;
};

class WindowManager : public Plugin {
 public:
  static constexpr const char* kName = "window_manager";

  // Connects the window's events. Idempotent; the other calls need it first.
  virtual void ensureInitialized() = 0;
  // Applies options at once (so the window maps with them), then calls ready
  // on a later turn of the main loop, once the view has its first frame.
  virtual void waitUntilReadyToShow(const WindowOptions& options, std::function<void()> ready) = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  // Asks for the user's attention without taking the focus: a hidden window
  // is shown behind the active one and the window is marked urgent until it
  // next gets the focus. For requests that come from other programs.
  virtual void requestAttention() = 0;
  // Destroys the window; the application ends when it has no other window.
  virtual void destroy() = 0;
  virtual bool isVisible() const = 0;

  // While on, a close request (the title bar's close button, Alt+F4) leaves
  // the window open and only raises WindowEvent::close.
  virtual void setPreventClose(bool prevent) = 0;
  virtual bool isPreventClose() const = 0;

  virtual void setTitle(const std::string& title) = 0;
  virtual void setSize(WindowSize size) = 0;
  virtual void setMinimumSize(WindowSize size) = 0;
  virtual void center() = 0;
  virtual void setTitleBarStyle(TitleBarStyle style, bool windowButtonVisibility) = 0;

  // Events arrive on the main thread while the subscription lives.
  [[nodiscard]] virtual EventHandle listen(std::function<void(WindowEvent)> listener) = 0;
};

}  // namespace zelk::platform
