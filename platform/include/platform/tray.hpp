#pragma once
// The application's icon in the desktop's tray (the notification area), with
// its context menu.
//
// The icon is a StatusNotifier item. Its host (the panel) draws it and opens
// the menu itself on a left or right click, so presses on the icon are not
// reported by this tray; a middle click activates the menu item named by
// TrayMenu::middleClickKey instead. On an X11 desktop whose tray speaks only
// the older system-tray protocol the same icon and menu appear through that.
//
// setIcon() fails when the desktop has no tray to show the icon in (no
// StatusNotifier host on the session bus and no system tray on the display),
// so that the caller can do without one. Every answer comes on a later turn
// of the main loop.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/plugin.hpp"

namespace zelk::platform {

enum class TrayIconEvent { leftDown, leftUp, rightDown, rightUp };

struct TrayMenuItem {
  enum class Type { normal, separator };
  Type type = Type::normal;
  std::string key;  // reported by a click on the item
  std::string label;
  bool enabled = true;

  static TrayMenuItem item(std::string key, std::string label, bool enabled = true) {
    return TrayMenuItem{Type::normal, std::move(key), std::move(label), enabled};
  }
  static TrayMenuItem separator() { return TrayMenuItem{Type::separator, {}, {}, false}; }
  bool operator==(const TrayMenuItem&) const = default;
};

struct TrayMenu {
  std::vector<TrayMenuItem> items;
  // The item that a middle click on the icon activates; none = nothing.
  std::optional<std::string> middleClickKey;
  bool operator==(const TrayMenu&) const = default;
};

class Tray : public Plugin {
 public:
  static constexpr const char* kName = "tray";
  // error: none on success, else what went wrong.
  using Done = std::function<void(std::optional<std::string> error)>;

  // Shows the icon from an image file (an absolute path), creating it on
  // first use.
  virtual void setIcon(const std::string& path, Done done) = 0;
  // Replaces the icon's context menu.
  virtual void setContextMenu(const TrayMenu& menu, Done done) = 0;
  // Opens the context menu at the pointer.
  virtual void popUpContextMenu() = 0;
  // Removes the icon and its menu; setIcon() brings them back.
  virtual void destroy() = 0;

  // Events arrive on the main thread while the subscription lives.
  [[nodiscard]] virtual EventHandle listenIcon(std::function<void(TrayIconEvent)> listener) = 0;
  [[nodiscard]] virtual EventHandle listenMenu(
      std::function<void(const std::string& key)> listener) = 0;
};

}  // namespace zelk::platform
