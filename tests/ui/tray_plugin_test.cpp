// test-links: zelk_platform
// The tray plug-in over the real indicator library, on a session bus of the
// test's own. Without a panel it must say so; with a StatusNotifier watcher
// and host on the bus (the part of a desktop panel that the icon talks to,
// played here by a small server on its own thread) the icon is published,
// and the panel's requests (menu layout, a click on an item, a middle click
// on the icon) reach the plug-in's listeners.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/plugins.h"
#include "platform/project.h"
#include "platform/tray.hpp"
#include "platform/view.h"
#include "support/private_bus.hpp"

namespace zelk {
namespace {

using platform::TrayMenu;
using platform::TrayMenuItem;

// The trailing slash lets the tests append a bare file name, as in kAssets + "tray.png".
const std::string kAssets = std::string(ZELK_BIN_DIR) + "/assets/tray/";

// Runs the default main context until done() holds, for at most 1000 passes. Only a pass that
// found nothing to dispatch sleeps 5 ms, so an idle wait ends after about 5 s and a busy one
// sooner. Running out of passes is not reported: the caller must check its condition afterwards.
void iterateUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
}

// The watcher side of a panel: owns org.kde.StatusNotifierWatcher, says a
// host is registered and records the items that register with it. It runs
// on a thread and connection of its own, so it answers whatever the code
// under test does on the main thread.
class PanelWatcher {
 public:
  // Returns only once the name is owned or the attempt has failed, so a test can ask owned()
  // straight away. _state starts as starting, and the predicate covers a worker that changes it
  // before the wait begins.
  explicit PanelWatcher(std::string address) : _address(std::move(address)) {
    _thread = std::thread([this] { run(); });
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [this] { return _state != State::starting; });
  }

  ~PanelWatcher() {
    if (_context != nullptr) {
      // The loop belongs to the worker thread, so the quit is queued on its context and runs
      // there. G_SOURCE_REMOVE makes it run once.
      g_main_context_invoke(
          _context,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          _loop);
    }
    // The worker uses the members until run() returns, so they must not be destroyed before this
    // join.
    _thread.join();
  }

  bool owned() const {
    std::lock_guard lock(_mutex);
    return _state == State::owned;
  }

  // "{sender} {service or path}" of each registration.
  std::vector<std::string> items() const {
    // Returns a copy made under the lock, as the worker may append a registration while the test
    // reads.
    std::lock_guard lock(_mutex);
    return _items;
  }

 private:
  // The state leaves starting through setState() alone, which also wakes the constructor.
  enum class State { starting, owned, failed };

  // GDBus checks incoming calls against this description, so a method or property that a panel
  // client uses must be listed here before onCall or onGet can see it.
  static constexpr const char* kXml =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
      "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
      "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "<property name='ProtocolVersion' type='i' access='read'/>"
      "</interface></node>";

  void setState(State state) {
    std::lock_guard lock(_mutex);
    _state = state;
    _changed.notify_all();
  }

  // Runs on the worker thread for both methods. An item is recorded as sender, a space, then the
  // argument, for example ":1.5 /some/path"; a host registration is accepted without being
  // recorded.
  static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer data) {
    auto* self = static_cast<PanelWatcher*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      // "&s" borrows the string from parameters, which is enough because it is copied into _items
      // before the call is answered.
      g_variant_get(parameters, "(&s)", &service);
      std::lock_guard lock(self->_mutex);
      self->_items.push_back(std::string(sender) + " " + service);
    }
    // Both methods have no out argument, so a null value stands for the empty reply. Each call
    // needs an answer, or its sender would wait until its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Answers the two fixed properties by name; what remains is the list of registered items.
  static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* property, GError**, gpointer data) {
    auto* self = static_cast<PanelWatcher*>(data);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new("b", TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new("i", 0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const std::string& item : self->items()) {
      // The sender is cut off at the first space, so ":1.5 /some/path" is listed as "/some/path".
      // A unique bus name holds no space, which makes the first one the right place to split.
      g_variant_builder_add(&items, "s", item.substr(item.find(' ') + 1).c_str());
    }
    return g_variant_builder_end(&items);
  }

  // The body of the worker thread: it connects, exports the object, claims the name, serves until
  // the destructor quits the loop, then takes everything down in reverse order.
  void run() {
    _context = g_main_context_new();
    // Must come before the connection and the registrations: GDBus delivers their callbacks to the
    // context that is the thread default when they are made. Without it they would go to the
    // default context, which the test's main thread runs.
    g_main_context_push_thread_default(_context);
    _loop = g_main_loop_new(_context, FALSE);
    // A private connection, not the shared one of g_bus_get_sync, so the watcher is a bus client
    // separate from the code under test. The message bus flag makes GDBus say Hello and get a
    // unique name.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        _address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {onCall, onGet, nullptr, {}};
    const guint object = bus == nullptr ? 0
                                        : g_dbus_connection_register_object(
                                              bus, "/StatusNotifierWatcher", node->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
    guint name = 0;
    if (object != 0) {
      // The object is registered before the name is claimed, so a client that sees the name appear
      // can call it at once. The two callbacks come from inside the loop below, and the first of
      // them releases the constructor.
      name = g_bus_own_name_on_connection(
          bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer data) {
            static_cast<PanelWatcher*>(data)->setState(State::owned);
          },
          [](GDBusConnection*, const gchar*, gpointer data) {
            static_cast<PanelWatcher*>(data)->setState(State::failed);
          },
          this, nullptr);
      g_main_loop_run(_loop);
    } else {
      setState(State::failed);
    }
    if (name != 0) g_bus_unown_name(name);
    if (object != 0) g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(node);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    // Dispatches what the steps above left queued on this context before it is released.
    while (g_main_context_iteration(_context, FALSE)) {
    }
    g_main_loop_unref(_loop);
    g_main_context_pop_thread_default(_context);
    g_main_context_unref(_context);
  }

  std::string _address;
  std::thread _thread;
  mutable std::mutex _mutex;
  std::condition_variable _changed;
  State _state = State::starting;
  std::vector<std::string> _items;
  GMainContext* _context = nullptr;
  GMainLoop* _loop = nullptr;
};

// Each test gets its own project, view and tray plug-in, while the bus and GTK are shared by the
// suite. Menu keys reported by the plug-in collect in clicked, in order of arrival.
class TrayPluginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    _bus = new test::PrivateBus;
    ASSERT_TRUE(_bus->ok());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display: run through scripts/test";
  }

  static void TearDownTestSuite() {
    delete _bus;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  void SetUp() override {
    // A fatal assertion in SetUpTestSuite only leaves that function, so the bus is checked again
    // before each test.
    ASSERT_TRUE(_bus->ok());
    _project = zelk_project_new();
    // A new widget has a floating reference and no container here takes it, so the fixture sinks
    // it and owns the view until TearDown.
    _view = ZELK_VIEW(g_object_ref_sink(zelk_view_new(_project)));
    ZelkPluginRegistrar* registrar =
        zelk_plugin_registry_get_registrar_for_plugin(zelk_view_get_registry(_view), "tray");
    zelk_tray_plugin_register_with_registrar(registrar);
    g_object_unref(registrar);
    // A borrowed pointer: the plug-in lives in the view's registry, so tray must not be used once
    // _view is cleared.
    tray = platform::findPlugin<platform::Tray>(zelk_view_get_registry(_view));
    ASSERT_NE(tray, nullptr);
    // The lambda holds this, which is why the handle is kept and cancelled first in TearDown.
    clicks = tray->listenMenu([this](const std::string& key) { clicked.push_back(key); });
  }

  void TearDown() override {
    clicks.cancel();
    g_clear_object(&_view);  // the plug-in goes with the view's registry
    g_clear_object(&_project);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // The answer of a tray call: none = success.
  template <class Call>
  std::optional<std::string> await(Call call) {
    // The callback writes to these locals by reference, so the loop has to run here until it has
    // come.
    bool done = false;
    std::optional<std::string> error;
    call([&](std::optional<std::string> e) {
      error = std::move(e);
      done = true;
    });
    // Checks that the answer comes from the main loop and not from within the call itself, so a
    // caller may finish its own work before its callback runs.
    EXPECT_FALSE(done) << "answered inside the call";
    iterateUntil([&] { return done; });
    EXPECT_TRUE(done) << "no answer";
    return error;
  }

  // Capturing path by reference is enough because await makes the call before it returns.
  std::optional<std::string> setIcon(const std::string& path) {
    return await([&](platform::Tray::Done done) { tray->setIcon(path, std::move(done)); });
  }
  std::optional<std::string> setMenu(const TrayMenu& menu) {
    return await([&](platform::Tray::Done done) { tray->setContextMenu(menu, std::move(done)); });
  }

  // Five entries with the separators counted: "toggle" is at index 2 and starts disabled, "exit"
  // is at index 4. A middle click on the icon reports "show", the key of the first item.
  static TrayMenu menu() {
    TrayMenu out;
    out.items = {TrayMenuItem::item("show", "Open Dovo VUR"), TrayMenuItem::separator(),
                 TrayMenuItem::item("toggle", "Connect", false), TrayMenuItem::separator(),
                 TrayMenuItem::item("exit", "Quit")};
    out.middleClickKey = "show";
    return out;
  }

  static inline test::PrivateBus* _bus = nullptr;
  ZelkProject* _project = nullptr;
  ZelkView* _view = nullptr;
  platform::Tray* tray = nullptr;
  platform::EventHandle clicks;
  std::vector<std::string> clicked;
};

// A method call on the shared session connection, answered while the main
// loop runs (the indicator answers on this very loop). Null on an error,
// whose message goes to *message.
GVariant* call(const std::string& service, const std::string& path, const char* interface,
               const char* method, GVariant* parameters, std::string* message = nullptr) {
  // The session connection is shared within the process, so the reference taken here is dropped at
  // the end without closing it.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  struct Reply {
    bool done = false;
    GVariant* value = nullptr;
    std::string error;
  } reply;
  // Asynchronous on purpose: the service called lives on this same thread, and a synchronous call
  // would block the loop that has to answer it. No auto start means an absent service gives an
  // error instead of being launched.
  g_dbus_connection_call(
      bus, service.c_str(), path.c_str(), interface, method, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Reply*>(data);
        GError* error = nullptr;
        out->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error != nullptr) {
          out->error = error->message;
          g_error_free(error);
        }
        out->done = true;
      },
      &reply);
  iterateUntil([&] { return reply.done; });
  g_object_unref(bus);
  // Overwritten on each call, with an empty string after a success, so a polling caller sees the
  // result of its last call only.
  if (message != nullptr) *message = reply.error;
  // The caller owns the value and must unref it.
  return reply.value;
}

// A property of the item as text ("" when it cannot be read).
std::string itemProperty(const std::string& service, const std::string& path, const char* name) {
  // Properties.Get wraps its result in a variant, hence the "(v)" that is opened below.
  GVariant* reply = call(service, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (reply == nullptr) return "";
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // Object paths are accepted beside strings because the item's Menu property is one. The text is
  // copied into out before value, which owns it, is released.
  std::string out = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                            g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                        ? g_variant_get_string(value, nullptr)
                        : "";
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

struct MenuEntry {
  int id = 0;
  std::string text;  // the label, "-" for a separator; "(off)" appended when disabled
};

// The top level of the exported menu as a panel reads it.
std::vector<MenuEntry> menuLayout(const std::string& service, const std::string& path) {
  std::vector<MenuEntry> out;
  // Asks for the layout from the root (id 0) at full depth (-1), with an empty name list, which
  // means all properties.
  GVariant* reply = call(service, path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (reply == nullptr) return out;
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  // A node is an id, its properties and its children, so index 2 holds the children. Each child
  // comes boxed in a variant of its own.
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry entry;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &entry.id);
    props = g_variant_get_child_value(child, 1);
    const gchar* type = nullptr;
    const gchar* label = nullptr;
    // A property at its default value may be left out of the reply, so an entry without "enabled"
    // counts as enabled.
    gboolean enabled = TRUE;
    g_variant_lookup(props, "type", "&s", &type);
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "enabled", "b", &enabled);
    // type and label point into props, so the text is copied here before props is released. A
    // disabled "Connect" becomes "Connect (off)"; an entry with neither type nor label reads "?".
    entry.text = g_strcmp0(type, "separator") == 0 ? "-" : (label != nullptr ? label : "?");
    if (!enabled && entry.text != "-") entry.text += " (off)";
    out.push_back(entry);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return out;
}

// Drops the ids, whose values the tests do not fix, so that layouts compare by text.
std::vector<std::string> texts(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.text);
  return out;
}

// No PanelWatcher is created here, so nothing on the bus can take the icon.
TEST_F(TrayPluginTest, WithoutAPanelTheIconIsRefusedSoTheCallerCanDoWithoutIt) {
  const auto none = setIcon(kAssets + "tray.png");
  ASSERT_TRUE(none.has_value());
  EXPECT_NE(none->find("no tray"), std::string::npos) << *none;

  // One absolute path to no file and one relative path: both are refused with the error about the
  // file, not the one about the panel.
  for (const std::string& bad : {kAssets + "missing.png", std::string("assets/tray/tray.png")}) {
    const auto error = setIcon(bad);
    ASSERT_TRUE(error.has_value()) << bad;
    EXPECT_NE(error->find("not an image file"), std::string::npos) << *error;
  }
  // A menu needs no panel; it waits for the icon.
  EXPECT_EQ(setMenu(menu()), std::nullopt);
}

TEST_F(TrayPluginTest, APanelShowsTheIconAndMenuAndItsClicksReachTheListener) {
  // Must exist before setIcon, which fails without a panel as the test above shows.
  PanelWatcher watcher(_bus->address());
  ASSERT_TRUE(watcher.owned());
  // The menu is set before there is an icon, so the layout read below also shows that it was kept
  // for it.
  ASSERT_EQ(setMenu(menu()), std::nullopt);
  ASSERT_EQ(setIcon(kAssets + "tray.png"), std::nullopt);

  iterateUntil([&] { return !watcher.items().empty(); });
  ASSERT_EQ(watcher.items().size(), 1u) << "the icon did not register with the panel";
  const std::string item = watcher.items()[0];
  const std::string service = item.substr(0, item.find(' '));
  std::string path = item.substr(item.find(' ') + 1);
  // An item may register with an object path or with a bus name. For a name the path is the
  // standard /StatusNotifierItem; the sender serves as the address in both cases.
  if (path.empty() || path[0] != '/') path = "/StatusNotifierItem";

  EXPECT_EQ(itemProperty(service, path, "IconName"), kAssets + "tray.png");
  EXPECT_EQ(itemProperty(service, path, "Status"), "Active");
  EXPECT_EQ(itemProperty(service, path, "Title"), "Dovo VUR");
  // Read back through the same service and path: a second icon changes the published item and does
  // not need a new registration.
  ASSERT_EQ(setIcon(kAssets + "tray_on.png"), std::nullopt);
  EXPECT_EQ(itemProperty(service, path, "IconName"), kAssets + "tray_on.png");

  const std::string menuPath = itemProperty(service, path, "Menu");
  ASSERT_FALSE(menuPath.empty());
  auto layout = menuLayout(service, menuPath);
  EXPECT_EQ(texts(layout),
            (std::vector<std::string>{"Open Dovo VUR", "-", "Connect (off)", "-", "Quit"}));

  // A new menu replaces the old one in the panel.
  TrayMenu next = menu();
  // Index 2 is the "toggle" entry, after "show" and a separator; left enabled, it loses its
  // "(off)".
  next.items[2] = TrayMenuItem::item("toggle", "Disconnect");
  ASSERT_EQ(setMenu(next), std::nullopt);
  // The change reaches the exported menu through the loop, so the layout is read until it shows.
  // The size is compared first because a failed read gives an empty list, which has no index 2.
  iterateUntil([&] {
    return texts(menuLayout(service, menuPath)).size() == 5 &&
           texts(menuLayout(service, menuPath))[2] == "Disconnect";
  });
  layout = menuLayout(service, menuPath);
  ASSERT_EQ(texts(layout),
            (std::vector<std::string>{"Open Dovo VUR", "-", "Disconnect", "-", "Quit"}));

  // The panel's click on "Quit", then a middle click on the icon.
  GVariant* reply =
      call(service, menuPath, "com.canonical.dbusmenu", "Event",
           g_variant_new("(isvu)", layout[4].id, "clicked", g_variant_new("i", 0), 0u));
  // The reply carries nothing the test needs; the click shows in clicked, which is waited for
  // separately.
  if (reply != nullptr) g_variant_unref(reply);
  iterateUntil([&] { return !clicked.empty(); });
  EXPECT_EQ(clicked, std::vector<std::string>{"exit"});
  reply = call(service, path, "org.kde.StatusNotifierItem", "SecondaryActivate",
               g_variant_new("(ii)", 0, 0));
  if (reply != nullptr) g_variant_unref(reply);
  // clicked still holds "exit" from the menu, so the middle click makes it two.
  iterateUntil([&] { return clicked.size() >= 2; });
  EXPECT_EQ(clicked, (std::vector<std::string>{"exit", "show"}));

  // Gone from the bus once destroyed.
  tray->destroy();
  std::string message;
  // Asks for the status until the call fails. A null reply with its message is the sign that the
  // item is gone, and message would be empty had the last call succeeded.
  iterateUntil([&] {
    GVariant* gone = call(service, path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Status"), &message);
    if (gone == nullptr) return true;
    g_variant_unref(gone);
    return false;
  });
  EXPECT_FALSE(message.empty()) << "the icon is still on the bus";
}

TEST_F(TrayPluginTest, PopUpOpensTheMenuAtThePointerAndAChosenItemIsReported) {
  ASSERT_EQ(setMenu(menu()), std::nullopt);
  // No panel runs in this test: the pop-up is a GTK menu of the process itself and does not need
  // the icon.
  tray->popUpContextMenu();
  GtkMenu* shown = nullptr;
  // GTK puts a popped-up menu in a toplevel window of its own, so it is searched for among the
  // toplevels. A window without a child gives null, which GTK_IS_MENU rejects, and an unmapped
  // menu is passed over until it is on screen.
  iterateUntil([&] {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l != nullptr; l = l->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
      if (GTK_IS_MENU(child) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) shown = GTK_MENU(child);
    }
    // Frees the list alone; the windows in it are not owned by it.
    g_list_free(toplevels);
    return shown != nullptr;
  });
  ASSERT_NE(shown, nullptr) << "no menu was mapped";
  std::vector<std::string> labels;
  GtkWidget* quit = nullptr;
  GList* items = gtk_container_get_children(GTK_CONTAINER(shown));
  for (GList* l = items; l != nullptr; l = l->next) {
    const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(l->data));
    // "Connect" has no "(off)" here because the label is read from the widget and its disabled
    // state is not looked at.
    labels.push_back(GTK_IS_SEPARATOR_MENU_ITEM(l->data) ? "-" : label);
    if (g_strcmp0(label, "Quit") == 0) quit = GTK_WIDGET(l->data);
  }
  g_list_free(items);
  EXPECT_EQ(labels, (std::vector<std::string>{"Open Dovo VUR", "-", "Connect", "-", "Quit"}));
  ASSERT_NE(quit, nullptr);
  // Activates the item as a user's choice would; TRUE also closes the menu.
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(shown), quit, TRUE);
  iterateUntil([&] { return !clicked.empty(); });
  EXPECT_EQ(clicked, std::vector<std::string>{"exit"});
}

}  // namespace
}  // namespace zelk
