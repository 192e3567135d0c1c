"""The program's tray icon as the panel sees it: the icon's properties and
its menu (exported as com.canonical.dbusmenu), read and clicked over the
session bus the way a panel does."""

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


class TrayIcon:
    def __init__(self, bus_address, sender, service):
        self.bus = Gio.DBusConnection.new_for_address_sync(
            bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.sender = sender
        self.path = service if service.startswith("/") else "/StatusNotifierItem"

    def close(self):
        self.bus.close_sync(None)

    def _call(self, path, interface, method, params, reply=None):
        return self.bus.call_sync(self.sender, path, interface, method, params,
                                  GLib.VariantType(reply) if reply else None,
                                  Gio.DBusCallFlags.NO_AUTO_START, 5000, None)

    def prop(self, name):
        value = self._call(self.path, "org.freedesktop.DBus.Properties", "Get",
                           GLib.Variant("(ss)", (ITEM, name)), "(v)")
        return value.unpack()[0]

    def icon(self):
        return self.prop("IconName")

    def menu(self):
        """[(id, label)] of the menu's top level; separators read "-"."""
        path = self.prop("Menu")
        layout = self._call(path, MENU, "GetLayout",
                            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
        out = []
        for child in layout[1][2]:
            ident, props, _ = child
            if props.get("type") == "separator":
                out.append((ident, "-"))
            else:
                out.append((ident, props.get("label", "?")))
        return out

    def labels(self):
        return [label for _, label in self.menu()]

    def choose(self, label):
        path = self.prop("Menu")
        for ident, text in self.menu():
            if text == label:
                self._call(path, MENU, "Event",
                           GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("i", 0), 0)))
                return
        raise AssertionError(f"no tray menu item {label!r} in {self.labels()}")


def pid_of(bus_address, sender):
    bus = Gio.DBusConnection.new_for_address_sync(
        bus_address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    try:
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                              GLib.Variant("(s)", (sender,)), GLib.VariantType("(u)"),
                              Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]
    except GLib.Error:
        return None
    finally:
        bus.close_sync(None)
