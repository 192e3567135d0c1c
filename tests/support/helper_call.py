#!/usr/bin/python3
"""Calls the helper on the system bus as whoever runs it, the way a client
does: a descriptor of the core opened with O_NOFOLLOW and its SHA-256.
Prints "ok VALUES..." or "error NAME".

usage: helper_call.py trust FILE SHA256 | packaged | trusted | cleanup |
       block ALLOW_LAN KEEP (0 or 1 each) | unblock | blockstate | dns | revertdns
"""
import os
import sys

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)
method, args, fds = None, None, None
if sys.argv[1] == "trust":
    flags = os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC | os.O_NONBLOCK
    fd = os.open(sys.argv[2], flags)
    fds = Gio.UnixFDList.new_from_array([fd])
    method, args = "TrustCore", GLib.Variant("(hs)", (0, sys.argv[3]))
elif sys.argv[1] == "block":
    method = "Block"
    args = GLib.Variant("(bb)", (sys.argv[2] == "1", sys.argv[3] == "1"))
else:
    method = {"packaged": "TrustPackagedCore", "trusted": "TrustedCore",
              "cleanup": "Cleanup", "unblock": "Unblock", "blockstate": "BlockState",
              "dns": "SetTunnelDns", "revertdns": "RevertTunnelDns"}[sys.argv[1]]
try:
    reply, _ = bus.call_with_unix_fd_list_sync(
        "com.dovovur.Helper", "/com/dovovur/Helper", "com.dovovur.Helper1", method, args,
        None, Gio.DBusCallFlags.NONE, 600000, fds, None)
    print(" ".join(["ok"] + [str(v) for v in reply.unpack()]))
except GLib.Error as e:
    print("error " + (Gio.DBusError.get_remote_error(e) or e.message))
