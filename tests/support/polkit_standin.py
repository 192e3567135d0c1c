#!/usr/bin/python3
"""A stand-in polkit authority on a test's own system bus.

Answers CheckAuthorization from a JSON table, re-read on every call:
{"action id": {"uid:1000": "yes", "*": "no"}}. An answer is "yes", "no",
"challenge" (authentication needed and no agent answered), or "hold:" before
one of those: the answer waits, as a password dialog would, until the file
"release" appears beside the table. Each call is appended to the log as
"action uid flags" (the subject's uid as the bus reports it).

usage: polkit_standin.py ADDRESS TABLE LOG
"""
import json
import os
import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.PolicyKit1.Authority">
<method name="CheckAuthorization">
 <arg type="(sa{sv})" direction="in"/><arg type="s" direction="in"/>
 <arg type="a{ss}" direction="in"/><arg type="u" direction="in"/>
 <arg type="s" direction="in"/><arg type="(bba{ss})" direction="out"/>
</method></interface></node>"""

address, table_path, log_path = sys.argv[1:4]
release = os.path.join(os.path.dirname(table_path), "release")
bus = Gio.DBusConnection.new_for_address_sync(
    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
    | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
loop = GLib.MainLoop()
bus.connect("closed", lambda *_: loop.quit())


def uid_of(name):
    try:
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "GetConnectionUnixUser",
                              GLib.Variant("(s)", (name,)), None, 0, -1, None)
        return reply.unpack()[0]
    except GLib.Error:
        return -1


def answer_for(action, uid):
    try:
        with open(table_path) as f:
            table = json.load(f)
    except (OSError, ValueError):
        table = {}
    per = table.get(action, {})
    return per.get("uid:%d" % uid, per.get("*", "no"))


def reply(invocation, answer):
    authorized = answer == "yes"
    challenge = answer == "challenge"
    invocation.return_value(GLib.Variant("((bba{ss}))", ((authorized, challenge, {}),)))


def on_call(conn, sender, path, iface, method, params, invocation):
    (kind, details), action, _, flags, _ = params.unpack()
    uid = uid_of(details.get("name", "")) if kind == "system-bus-name" else -1
    with open(log_path, "a") as log:
        log.write("%s %d %d\n" % (action, uid, flags))
    answer = answer_for(action, uid)
    if not answer.startswith("hold:"):
        reply(invocation, answer)
        return

    def wait():
        if not os.path.exists(release):
            return True
        reply(invocation, answer[len("hold:"):])
        return False

    GLib.timeout_add(10, wait)


node = Gio.DBusNodeInfo.new_for_xml(XML)
bus.register_object("/org/freedesktop/PolicyKit1/Authority", node.interfaces[0], on_call)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.PolicyKit1",
                               Gio.BusNameOwnerFlags.NONE, None, lambda *_: loop.quit())
loop.run()
