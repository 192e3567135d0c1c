/*
 * Plays the sleep manager on a bus and tracks who holds an inhibitor lock through pipes. A request
 * arrives in onMethod(), inhibit() makes a pipe and sends its write end away, and onHangUp() hears
 * from the read end when the last copy is closed. _locks joins the two halves and holds just the
 * locks still open. GDBus and the pipe watches call back with a raw pointer to the object, so it
 * must stay at one address and the loop must run for requests to be answered.
 */
#include "support/fake_logind.hpp"

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace zelk::test {
namespace {

constexpr const char* kName = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kInterface = "org.freedesktop.login1.Manager";
// GDBus checks a call's arguments against this description before onMethod() runs, which is why
// inhibit() can unpack four strings without checking them.
constexpr const char* kXml =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='h' direction='out'/></method>"
    "<signal name='PrepareForSleep'><arg type='b'/></signal>"
    "</interface></node>";

}  // namespace

FakeLogind::FakeLogind(const std::string& address) {
  GError* error = nullptr;
  // The message bus flag makes GDBus say Hello and get a unique name, without which the bus would
  // refuse RequestName.
  _bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (_bus == nullptr) {
    ADD_FAILURE() << "stand-in logind: " << error->message;
    g_error_free(error);
    return;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable = {&FakeLogind::onMethod, nullptr, nullptr, {}};
  // The object is registered before the name is requested, so a client that sees the name appear
  // also finds the object behind it.
  _object = g_dbus_connection_register_object(_bus, kPath, node->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
  g_dbus_node_info_unref(node);
  GVariant* reply = g_dbus_connection_call_sync(
      _bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kName, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply != nullptr) {
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // With flag 4, a name that another connection owns is answered with 3 at once instead of a
    // place in the queue, so ok() stays false. A failed call leaves it false too.
    _named = result == 1;  // primary owner
  }
}

FakeLogind::~FakeLogind() {
  // The watches carry a pointer to this object, so they go first. Locks still held at this point
  // end without a "lock released" event.
  for (const Lock& lock : _locks) {
    g_source_remove(lock.watch);
    close(lock.readEnd);
  }
  if (_bus == nullptr) return;
  if (_object != 0) g_dbus_connection_unregister_object(_bus, _object);
  g_dbus_connection_close_sync(_bus, nullptr, nullptr);
  g_object_unref(_bus);
}

// Needs a connection, so check ok() first. The null destination makes it a broadcast, and the
// flush has the signal sent before this returns.
void FakeLogind::prepareForSleep(bool sleeping) {
  g_dbus_connection_emit_signal(_bus, nullptr, kPath, kInterface, "PrepareForSleep",
                                g_variant_new("(b)", sleeping), nullptr);
  g_dbus_connection_flush_sync(_bus, nullptr, nullptr);
}

void FakeLogind::onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self) {
  if (g_strcmp0(method, "Inhibit") == 0) {
    static_cast<FakeLogind*>(self)->inhibit(parameters, invocation);
    return;
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                             method);
}

void FakeLogind::inhibit(GVariant* parameters, GDBusMethodInvocation* invocation) {
  const gchar *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
  // "&s" lends pointers into `parameters` without copying, so the text is copied into _requests
  // while they are valid. The request is recorded before the pipe is made and counts even when
  // that fails.
  g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
  _requests.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
  int ends[2];
  if (pipe(ends) != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "pipe");
    return;
  }
  // The list owns the write end from here; the holder's copy is the lock.
  GUnixFDList* list = g_unix_fd_list_new_from_array(&ends[1], 1);
  // Nothing is ever written to the pipe, so the read end stays silent until the last write end
  // closes, and then it reports a hang-up. That also covers a holder that dies without closing its
  // lock.
  const guint watch = g_unix_fd_add(ends[0], G_IO_HUP, &FakeLogind::onHangUp, this);
  _locks.push_back(Lock{ends[0], watch});
  // Our copy of the write end goes with the reply message, which GDBus's
  // thread frees after sending it. Wait for that here, so that from now on
  // the holder's close alone releases the lock and the test sees it at once.
  std::atomic<bool> sent = false;
  // The callback may run on GDBus's own thread, hence the atomic flag.
  g_object_weak_ref(
      G_OBJECT(list),
      +[](gpointer flag, GObject*) { static_cast<std::atomic<bool>*>(flag)->store(true); }, &sent);
  // The 0 is an index into the descriptor list, not a descriptor.
  g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0),
                                                          list);
  // Drops our reference so that the reply message has the last one. The wait that follows blocks
  // the loop for about 5 seconds at most (5000 times 1 ms).
  g_object_unref(list);
  g_dbus_connection_flush_sync(_bus, nullptr, nullptr);
  for (int i = 0; i < 5000 && !sent.load(); ++i) g_usleep(1000);
  EXPECT_TRUE(sent.load()) << "the stand-in's reply still holds the lock";
  event("lock taken");
}

gboolean FakeLogind::onHangUp(gint fd, GIOCondition, gpointer self) {
  auto* logind = static_cast<FakeLogind*>(self);
  auto it = std::find_if(logind->_locks.begin(), logind->_locks.end(),
                         [fd](const Lock& lock) { return lock.readEnd == fd; });
  if (it != logind->_locks.end()) {
    // Erasing the entry keeps the destructor from closing this descriptor again or removing a
    // watch that G_SOURCE_REMOVE ends. The event comes after it, so locksHeld() is already lower
    // when the test hears of the release.
    close(it->readEnd);
    logind->_locks.erase(it);
  }
  logind->event("lock released");
  return G_SOURCE_REMOVE;
}

void FakeLogind::event(const std::string& what) {
  // Calling an empty std::function would throw, so a test that sets no handler is skipped.
  if (onEvent) onEvent(what);
}

}  // namespace zelk::test
