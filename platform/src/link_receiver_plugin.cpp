// The incoming-link receiver, and the hand-over that keeps one instance
// running: a later start gives its link to the running instance over the
// session bus instead of opening a second window on the same settings.
#define G_LOG_DOMAIN "zelk-links"

#include "platform/link_receiver_plugin.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <deque>
#include <string>

#include "listeners.hpp"
#include "platform/link_receiver.hpp"
#include "platform/view.h"
#include "window_util.hpp"

namespace zelk::platform {
namespace {

constexpr size_t kMaxLinkBytes = ZELK_LINK_MAX_BYTES;
// Links kept while they wait for delivery; a flood beyond this loses the rest.
constexpr size_t kMaxPending = 128;
// A running instance answers at once; one that does not is treated as gone.
constexpr int kHandOverTimeoutMs = 5000;
constexpr guint32 kDoNotQueue = 4;    // DBUS_NAME_FLAG_DO_NOT_QUEUE
constexpr guint32 kPrimaryOwner = 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
constexpr char kStartupIdKey[] = "desktop-startup-id";

constexpr char kIntrospection[] =
    "<node>"
    "  <interface name='" ZELK_LINK_RECEIVER_INTERFACE
    "'>"
    "    <method name='Open'>"
    "      <arg type='s' name='link' direction='in'/>"
    "      <arg type='a{sv}' name='platform_data' direction='in'/>"
    "    </method>"
    "    <method name='Present'>"
    "      <arg type='a{sv}' name='platform_data' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

enum class LinkCheck { link, notLink, tooLong };

// Cheap checks first: an argument of megabytes is not parsed to be refused.
LinkCheck checkLink(const char* text) {
  const char* scheme = g_uri_peek_scheme(text);  // interned, not freed
  if (scheme == nullptr) return LinkCheck::notLink;
  if (strlen(text) > kMaxLinkBytes) return LinkCheck::tooLong;
  const auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED);
  return g_uri_is_valid(text, flags, nullptr) ? LinkCheck::link : LinkCheck::notLink;
}

// What the log may say of a link: its scheme and host, never the rest (a
// link carries keys and tokens).
std::string linkOutline(const char* link) {
  const auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED);
  g_autoptr(GUri) uri = g_uri_parse(link, flags, nullptr);
  if (uri == nullptr) return "?";
  const char* host = g_uri_get_host(uri);
  return std::string(g_uri_get_scheme(uri)) + "://" + (host != nullptr ? host : "");
}

void logRefused(LinkCheck check, size_t bytes) {
  if (check == LinkCheck::tooLong) {
    g_message("A link of %zu bytes was refused: links are limited to %zu bytes", bytes,
              kMaxLinkBytes);
  } else {
    g_message("A text of %zu bytes that is not a link was refused", bytes);
  }
}

// The first argument that parses as a URI with a scheme.
std::optional<std::string> launchLink(char** arguments) {
  for (char** a = arguments; a != nullptr && *a != nullptr; ++a) {
    switch (checkLink(*a)) {
      case LinkCheck::link:
        g_debug("Launch link: %s", linkOutline(*a).c_str());
        return std::string(*a);
      case LinkCheck::tooLong:
        logRefused(LinkCheck::tooLong, strlen(*a));
        return std::nullopt;
      case LinkCheck::notLink:
        break;
    }
  }
  return std::nullopt;
}

// What the running instance needs to raise its window on behalf of this
// start: the startup-notification id the launcher gave it.
GVariant* platformData() {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  const gchar* id = nullptr;
#ifdef GDK_WINDOWING_X11
  // GDK takes DESKTOP_STARTUP_ID out of the environment when it opens the display.
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display))
    id = gdk_x11_display_get_startup_notification_id(display);
#endif
  if (id == nullptr || *id == '\0') id = g_getenv("XDG_ACTIVATION_TOKEN");
  if (id != nullptr && *id != '\0')
    g_variant_builder_add(&builder, "{sv}", kStartupIdKey, g_variant_new_string(id));
  return g_variant_builder_end(&builder);
}

class DesktopLinkReceiver final : public LinkReceiver {
 public:
  DesktopLinkReceiver(ZelkView* view, std::optional<std::string> initial)
      : _view(view), _initial(std::move(initial)) {
    g_object_add_weak_pointer(G_OBJECT(_view), reinterpret_cast<gpointer*>(&_view));
  }

  ~DesktopLinkReceiver() override {
    g_clear_handle_id(&_delivery, g_source_remove);
    if (_bus != nullptr) {
      if (_ownsName) {
        g_dbus_connection_call(_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "ReleaseName",
                               g_variant_new("(s)", ZELK_LINK_RECEIVER_BUS_NAME), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      }
      if (_registration != 0) g_dbus_connection_unregister_object(_bus, _registration);
      g_object_unref(_bus);
    }
    if (_view != nullptr)
      g_object_remove_weak_pointer(G_OBJECT(_view), reinterpret_cast<gpointer*>(&_view));
  }

  std::optional<std::string> initialLink() override { return _initial; }

  EventHandle listen(std::function<void(const std::string&)> listener) override {
    auto subscription = _listeners.add(std::move(listener));
    scheduleDelivery();
    return subscription;
  }

  // Serves the interface and takes the application id on bus. False when
  // another process owns the id (this one serves nothing then).
  bool claim(GDBusConnection* bus, GError** error) {
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kIntrospection, error);
    if (node == nullptr) return false;
    static const GDBusInterfaceVTable vtable = {
        &DesktopLinkReceiver::onMethodCall, nullptr, nullptr, {}};
    const guint registration = g_dbus_connection_register_object(
        bus, ZELK_LINK_RECEIVER_PATH, node->interfaces[0], &vtable, this, nullptr, error);
    if (registration == 0) return false;
    // Served before the name is taken, so a start that finds the name finds
    // the interface behind it.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", ZELK_LINK_RECEIVER_BUS_NAME, kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kHandOverTimeoutMs, nullptr, error);
    guint32 answer = 0;
    if (reply != nullptr) g_variant_get(reply, "(u)", &answer);
    if (answer != kPrimaryOwner) {
      g_dbus_connection_unregister_object(bus, registration);
      return false;
    }
    _bus = G_DBUS_CONNECTION(g_object_ref(bus));
    _registration = registration;
    _ownsName = true;
    return true;
  }

 private:
  static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<DesktopLinkReceiver*>(data);
    g_autoptr(GVariant) platform = nullptr;
    if (g_strcmp0(method, "Open") == 0) {
      // A link is handed on only: the module asks for attention itself
      // rather than take the focus with a time stamp the caller chose.
      const gchar* link = nullptr;
      g_variant_get(parameters, "(&s@a{sv})", &link, &platform);
      self->receive(link);
    } else {
      // A second start without a link: the person wants this window.
      g_variant_get(parameters, "(@a{sv})", &platform);
      g_debug("Raise requested");
      self->raise(platform);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void receive(const char* link) {
    const LinkCheck check = checkLink(link);
    if (check != LinkCheck::link) {
      logRefused(check, strlen(link));
      return;
    }
    g_debug("Link received: %s", linkOutline(link).c_str());
    if (_pending.size() >= kMaxPending) {
      g_message("Too many links are waiting: one more was dropped");
      return;
    }
    _pending.emplace_back(link);
    scheduleDelivery();
  }

  void raise(GVariant* platform) {
    GtkWindow* window = _view != nullptr ? viewWindow(GTK_WIDGET(_view)) : nullptr;
    if (window == nullptr) return;
    const gchar* startupId = nullptr;
    if (platform != nullptr && g_variant_lookup(platform, kStartupIdKey, "&s", &startupId))
      gtk_window_set_startup_id(window, startupId);
    // Before its first frame the window is about to appear anyway.
    if (zelk_view_has_first_frame(_view)) gtk_window_present(window);
  }

  // One link per turn of the loop, below input and drawing, so a flood of
  // links leaves the window responsive.
  void scheduleDelivery() {
    if (_delivery != 0 || _pending.empty() || _listeners.empty()) return;
    _delivery =
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &DesktopLinkReceiver::deliverNext, this, nullptr);
  }

  static gboolean deliverNext(gpointer data) {
    auto* self = static_cast<DesktopLinkReceiver*>(data);
    self->_delivery = 0;
    if (self->_pending.empty() || self->_listeners.empty()) return G_SOURCE_REMOVE;
    const std::string link = std::move(self->_pending.front());
    self->_pending.pop_front();
    self->scheduleDelivery();
    self->_listeners.emit(link);  // may end this object: nothing of it after
    return G_SOURCE_REMOVE;
  }

  ZelkView* _view;  // weak
  std::optional<std::string> _initial;
  Listeners<const std::string&> _listeners;
  std::deque<std::string> _pending;
  guint _delivery = 0;
  GDBusConnection* _bus = nullptr;
  guint _registration = 0;
  bool _ownsName = false;
};

// The executable behind a process, without the mark the kernel adds once
// the file was replaced (a running instance outlives an upgrade).
std::string executableOf(const std::string& proc) {
  g_autofree gchar* target = g_file_read_link(proc.c_str(), nullptr);
  if (target == nullptr) return "";
  std::string path = target;
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted))
    path.resize(path.size() - kDeleted.size());
  return path;
}

// Whether the name's owner runs this very executable: anyone on the session
// bus can take the name first, and a link may carry a key or a token.
bool ownerIsThisProgram(GDBusConnection* bus) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", ZELK_LINK_RECEIVER_BUS_NAME),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kHandOverTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    g_warning("The owner of the application id cannot be told: %s", error->message);
    return false;
  }
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  const std::string owner = executableOf("/proc/" + std::to_string(pid) + "/exe");
  const std::string self = executableOf("/proc/self/exe");
  if (owner.empty() || owner != self) {
    g_warning("The application id is held by another program (pid %u): nothing is handed to it",
              pid);
    return false;
  }
  return true;
}

// Gives the link (or, with none, the request to raise the window) to the
// instance that owns the name. False when it did not take it.
bool handOver(GDBusConnection* bus, const std::optional<std::string>& link) {
  if (!ownerIsThisProgram(bus)) return false;
  g_autoptr(GError) error = nullptr;
  GVariant* parameters = link ? g_variant_new("(s@a{sv})", link->c_str(), platformData())
                              : g_variant_new("(@a{sv})", platformData());
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, ZELK_LINK_RECEIVER_BUS_NAME, ZELK_LINK_RECEIVER_PATH, ZELK_LINK_RECEIVER_INTERFACE,
      link ? "Open" : "Present", parameters, G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kHandOverTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    g_warning("The running instance did not answer: %s", error->message);
    return false;
  }
  return true;
}

// Runs before the module's entry (which waits for the next turn of the loop
// at default priority): the window goes, and the module with it, unstarted.
gboolean endHandedOverStart(gpointer window) {
  gtk_widget_destroy(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

}  // namespace
}  // namespace zelk::platform

void zelk_link_receiver_plugin_register_with_registrar(ZelkPluginRegistrar* registrar) {
  using namespace zelk::platform;
  ZelkView* view = zelk_plugin_registrar_get_view(registrar);
  auto launch = launchLink(zelk_project_get_entry_arguments(zelk_view_get_project(view)));
  auto receiver = std::make_shared<DesktopLinkReceiver>(view, launch);

  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_message("No session bus: a later start cannot hand its links to this one (%s)",
              error->message);
  } else if (!receiver->claim(bus, &error)) {
    if (error != nullptr) {
      g_warning("Cannot serve links on the session bus: %s", error->message);
    } else if (handOver(bus, launch)) {
      g_debug("Handed over to the running instance");
      if (GtkWindow* window = viewWindow(GTK_WIDGET(view))) {
        g_idle_add_full(G_PRIORITY_HIGH, endHandedOverStart, g_object_ref(window), g_object_unref);
      }
    }
  }
  publishPlugin(registrar, std::move(receiver));
}
