#!/usr/bin/python3
"""A stand-in systemd-resolved on a test's own system bus.

Implements the link methods of org.freedesktop.resolve1.Manager the helper
uses, with resolved's own argument rules: the link must exist (in this
process's network namespace), addresses are 4 bytes for AF_INET and 16 for
AF_INET6, domains are valid names or ".". Each accepted call is appended to
the log as one line: "METHOD IFINDEX VALUES...", e.g. "SetLinkDNS 7 172.19.0.2".

usage: resolved_standin.py ADDRESS LOG
"""
import ipaddress
import socket
import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.resolve1.Manager">
<method name="SetLinkDNS"><arg type="i" direction="in"/><arg type="a(iay)" direction="in"/></method>
<method name="SetLinkDomains"><arg type="i" direction="in"/><arg type="a(sb)" direction="in"/></method>
<method name="SetLinkDefaultRoute"><arg type="i" direction="in"/><arg type="b" direction="in"/></method>
<method name="RevertLink"><arg type="i" direction="in"/></method>
</interface></node>"""

address, log_path = sys.argv[1:3]
bus = Gio.DBusConnection.new_for_address_sync(
    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
    | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
loop = GLib.MainLoop()
bus.connect("closed", lambda *_: loop.quit())


def fail(invocation, name, text):
    invocation.return_dbus_error(name, text)


def values(method, argument):
    if method == "SetLinkDNS":
        out = []
        for family, raw in argument:
            raw = bytes(raw)
            if (family, len(raw)) not in ((socket.AF_INET, 4), (socket.AF_INET6, 16)):
                raise ValueError("Invalid address")
            out.append(str(ipaddress.ip_address(raw)))
        return out
    if method == "SetLinkDomains":
        out = []
        for name, route_only in argument:
            if name != "." and (not name or name.startswith(".") or ".." in name):
                raise ValueError("Invalid search domain " + name)
            out.append(("~" if route_only else "") + name)
        return out
    if method == "SetLinkDefaultRoute":
        return ["yes" if argument else "no"]
    return []


def on_call(conn, sender, path, iface, method, params, invocation):
    args = params.unpack()
    index = args[0]
    try:
        socket.if_indextoname(index)
    except OSError:
        fail(invocation, "org.freedesktop.resolve1.NoSuchLink", "Link %d not known" % index)
        return
    try:
        shown = values(method, args[1] if len(args) > 1 else None)
    except ValueError as e:
        fail(invocation, "org.freedesktop.DBus.Error.InvalidArgs", str(e))
        return
    with open(log_path, "a") as log:
        log.write(" ".join([method, str(index)] + shown) + "\n")
    invocation.return_value(None)


node = Gio.DBusNodeInfo.new_for_xml(XML)
bus.register_object("/org/freedesktop/resolve1", node.interfaces[0], on_call)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.resolve1",
                               Gio.BusNameOwnerFlags.NONE, None, lambda *_: loop.quit())
loop.run()
