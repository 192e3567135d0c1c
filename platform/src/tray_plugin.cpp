/*
 * Shows the application's icon in the desktop panel through an AppIndicator, with a GTK menu whose
 * choices reach the listeners as item keys. Icon and menu may be set in either order; whichever
 * comes second joins the two. After an icon is set, a chain of asynchronous D-Bus steps finds out
 * whether a panel can show it, and if none can, the caller gets an error and the indicator is
 * dropped. Callers are answered on a later turn of the main loop, not from within their own call.
 */
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <memory>
#include <string>

#include "listeners.hpp"
#include "platform/plugins.h"
#include "platform/tray.hpp"

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

namespace zelk::platform {
namespace {

constexpr const char* kIndicatorId = "com.dovovur.app";
constexpr const char* kTitle = "Dovo VUR";
constexpr const char* kKeyData = "zelk-tray-key";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// A watcher that does not answer within this counts as absent.
constexpr int kWatcherTimeoutMs = 2000;

// Runs done(error) on a later turn of the main loop.
void answerLater(Tray::Done done, std::optional<std::string> error) {
  // An idle callback gets a single pointer, so both values travel in one heap object, freed after
  // its only run.
  struct Answer {
    Tray::Done done;
    std::optional<std::string> error;
  };
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
        if (answer->done) answer->done(std::move(answer->error));
        return G_SOURCE_REMOVE;
      },
      new Answer{std::move(done), std::move(error)});
}

// Whether the display has a tray of the older protocol, which the indicator
// falls back to when no StatusNotifier host is there.
bool hasSystemTray() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  // A Wayland display has no Xlib display behind it, so the calls below need this check.
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  // The protocol has one selection for each screen: screen 0 gives _NET_SYSTEM_TRAY_S0. A running
  // tray owns it, so no owner means no tray.
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) !=
         None;
#else
  return false;
#endif
}

// Held by a shared_ptr so that a probe can carry a weak pointer and find out whether the tray is
// still there. Menu signals carry a plain this instead, which is why the destructor has to take
// the menu down.
class IndicatorTray final : public Tray, public std::enable_shared_from_this<IndicatorTray> {
 public:
  ~IndicatorTray() override { destroy(); }

  void setIcon(const std::string& path, Done done) override {
    if (gdk_display_get_default() == nullptr) return answerLater(std::move(done), "no display");
    // The panel is another process with its own working directory, hence an absolute path. A bad
    // file is turned away before anything changes, so an icon shown earlier stays.
    if (!g_path_is_absolute(path.c_str()) ||
        gdk_pixbuf_get_file_info(path.c_str(), nullptr, nullptr) == nullptr) {
      return answerLater(std::move(done), "not an image file: " + path);
    }
    ensureIndicator();
    app_indicator_set_icon_full(_indicator, path.c_str(), kTitle);
    app_indicator_set_status(_indicator, APP_INDICATOR_STATUS_ACTIVE);
    // Each icon gets a new number. With two quick calls the probes hold 1 and 2; if the first
    // fails late, the counter is already 2 and the newer icon is left alone.
    probeHost(++_iconGeneration, std::move(done));
  }

  void setContextMenu(const TrayMenu& model, Done done) override {
    if (gdk_display_get_default() == nullptr) return answerLater(std::move(done), "no display");
    dropMenu();
    // A new menu starts with a floating reference; sinking it makes the tray an owner, until
    // dropMenu.
    _menu = GTK_MENU(g_object_ref_sink(gtk_menu_new()));
    for (const TrayMenuItem& item : model.items) {
      GtkWidget* widget = item.type == TrayMenuItem::Type::separator
                              ? gtk_separator_menu_item_new()
                              : gtk_menu_item_new_with_label(item.label.c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      if (item.type == TrayMenuItem::Type::normal) {
        // The item owns a copy of its key, so a click long after this call does not depend on the
        // model.
        g_object_set_data_full(G_OBJECT(widget), kKeyData, g_strdup(item.key.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(onActivate), this);
        if (model.middleClickKey == item.key) _middleClickItem = widget;
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(_menu), widget);
    }
    gtk_widget_show_all(GTK_WIDGET(_menu));
    // Without an indicator the menu waits here, and ensureIndicator attaches it later.
    if (_indicator != nullptr) attachMenu();
    answerLater(std::move(done), std::nullopt);
  }

  // No click of ours started this, so there is no event to anchor the menu
  // to: it opens at the pointer's place on the screen.
  void popUpContextMenu() override {
    GdkDisplay* display = gdk_display_get_default();
    if (_menu == nullptr || display == nullptr) return;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkScreen* screen = nullptr;
    // Stays at the screen's origin if there is no pointer device.
    GdkRectangle at{0, 0, 1, 1};
    if (pointer != nullptr) gdk_device_get_position(pointer, &screen, &at.x, &at.y);
    GdkWindow* root =
        gdk_screen_get_root_window(screen != nullptr ? screen : gdk_screen_get_default());
    // The menu's top left corner meets the rectangle's bottom right one: a pointer at 500, 300
    // puts it at 501, 301 where there is room.
    gtk_menu_popup_at_rect(_menu, root, &at, GDK_GRAVITY_SOUTH_EAST, GDK_GRAVITY_NORTH_WEST,
                           nullptr);
  }

  void destroy() override {
    // A probe still under way now holds an old number and will not touch the tray.
    ++_iconGeneration;
    if (_indicator != nullptr) {
      app_indicator_set_status(_indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_clear_object(&_indicator);
    }
    dropMenu();
  }

  EventHandle listenIcon(std::function<void(TrayIconEvent)> listener) override {
    // The host opens the menu on presses and never reports them; kept for
    // the contract, so a caller's handler stays in place.
    return _iconListeners.add(std::move(listener));
  }

  EventHandle listenMenu(std::function<void(const std::string& key)> listener) override {
    return _menuListeners.add(std::move(listener));
  }

 private:
  void ensureIndicator() {
    if (_indicator != nullptr) return;
    _indicator = app_indicator_new(kIndicatorId, "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(_indicator, kTitle);
    if (_menu != nullptr) attachMenu();
  }

  void attachMenu() {
    app_indicator_set_menu(_indicator, _menu);
    app_indicator_set_secondary_activate_target(_indicator, _middleClickItem);
  }

  void dropMenu() {
    if (_menu == nullptr) return;
    // The item dies with its menu, so both pointers to it are cleared before the menu is
    // destroyed.
    _middleClickItem = nullptr;
    if (_indicator != nullptr) app_indicator_set_secondary_activate_target(_indicator, nullptr);
    gtk_widget_destroy(GTK_WIDGET(_menu));
    g_clear_object(&_menu);
  }

  static void onActivate(GtkMenuItem* item, IndicatorTray* self) {
    const auto* key = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kKeyData));
    // The key is copied before the listeners run: one of them may set a new menu, which frees the
    // item and its own copy.
    if (key != nullptr) self->_menuListeners.emit(std::string(key));
  }

  // Is there a panel to show the icon in? A StatusNotifier host known to the
  // session's watcher, or else a tray of the older protocol on the display.
  // Without either the icon would exist for nobody: the caller is told, and
  // the icon goes again.
  struct Probe {
    std::weak_ptr<IndicatorTray> tray;
    int generation;
    Done done;
  };

  void probeHost(int generation, Done done) {
    // The probe passes from callback to callback as a raw pointer, and finishProbe frees it at the
    // end of each path.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, onBus,
              new Probe{weak_from_this(), generation, std::move(done)});
  }

  static void onBus(GObject*, GAsyncResult* result, gpointer data) {
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    // No session bus means no watcher to ask, but a tray of the older protocol may still be there.
    if (bus == nullptr) return finishProbe(static_cast<Probe*>(data), false);
    // Without auto-start the question does not itself launch a watcher; one that is not running
    // gives an error and counts as no host.
    g_dbus_connection_call(bus, kWatcherName, "/StatusNotifierWatcher",
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           kWatcherTimeoutMs, nullptr, onHostRegistered, data);
    g_object_unref(bus);
  }

  static void onHostRegistered(GObject* bus, GAsyncResult* result, gpointer data) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    bool hosted = false;
    if (reply != nullptr) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      // The property comes wrapped in a variant of any type, and reading a boolean out of another
      // type is not allowed, so the type is checked first.
      hosted = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
      g_variant_unref(value);
      g_variant_unref(reply);
    }
    finishProbe(static_cast<Probe*>(data), hosted);
  }

  static void finishProbe(Probe* data, bool hosted) {
    std::unique_ptr<Probe> probe(data);
    std::optional<std::string> error;
    if (!hosted && !hasSystemTray()) {
      error = "no tray: neither a StatusNotifier host on the session bus nor a system tray";
      auto tray = probe->tray.lock();
      // The tray may be gone, may have a newer icon or may have been destroyed meanwhile; in these
      // cases just the answer is given.
      if (tray != nullptr && tray->_iconGeneration == probe->generation && tray->_indicator) {
        app_indicator_set_status(tray->_indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_clear_object(&tray->_indicator);
      }
    }
    // Last, so that the callback finds the tray already settled and may set another icon.
    if (probe->done) probe->done(std::move(error));
  }

  // Owned; null before the first icon, after destroy() and after a failed probe.
  AppIndicator* _indicator = nullptr;
  GtkMenu* _menu = nullptr;
  GtkWidget* _middleClickItem = nullptr;  // in _menu
  int _iconGeneration = 0;
  Listeners<TrayIconEvent> _iconListeners;
  Listeners<const std::string&> _menuListeners;
};

}  // namespace
}  // namespace zelk::platform

void zelk_tray_plugin_register_with_registrar(ZelkPluginRegistrar* registrar) {
  zelk::platform::publishPlugin(registrar, std::make_shared<zelk::platform::IndicatorTray>());
}
