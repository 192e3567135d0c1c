"""A user's hands on one running program: its window through the
accessibility tree, its tray icon through the panel, its close button
through the X server."""

import contextlib
import time

from Xlib import X, display as xdisplay, protocol
from Xlib.ext import xtest

import a11y
import tray
from session import App, wait_until


class Driver(App):
    def __init__(self, desktop, config, name, store=None, env=None):
        super().__init__(desktop, config.bin_dir, config.fake_core_dir, name, store, env)
        self._tray = None

    # The window --------------------------------------------------------------
    def app(self):
        return a11y.application(self.pid)

    def frame(self, timeout=30):
        """The program's window once it is on screen and accessible."""
        def ready():
            if not self.running():
                raise AssertionError(f"the program ended (code {self.proc.returncode}); see {self.log}")
            app = self.app()
            return app and a11y.visible_frame(app)
        return a11y.wait_for(ready, timeout, message="the window's accessible frame")

    def find(self, name=None, role=None, prefix=None, timeout=15, actionable=False,
             contains=None):
        def look():
            frame = self.frame()
            found = a11y.find_all(frame, name, role, prefix, contains)
            if actionable:
                found = [n for n in found
                         if a11y.clickable(n) or a11y.role_of(n) == a11y.ROLES["button"]]
            return found[0] if found else None
        what = " ".join(x for x in (role, repr(name or prefix or contains)) if x)
        return a11y.wait_for(look, timeout, message=what)

    def absent(self, name=None, role=None, prefix=None, timeout=10):
        a11y.wait_for(lambda: not a11y.find_all(self.frame(), name, role, prefix), timeout,
                      message=f"{name or prefix} to go")

    def click(self, name=None, role="button", prefix=None, timeout=15):
        node = self.find(name, role, prefix, timeout, actionable=role is None)
        if a11y.clickable(node):
            a11y.click(node)
        else:
            # Rows and cards are announced as buttons but offer no click
            # action yet: press them with the pointer, as a person would.
            self.pointer_click(node)
        return node

    def find_scrolling(self, contains, timeout=15):
        """A text in a long list: what lies below the list's visible part is
        not on screen, so the wheel turns over the list until it shows."""
        def look():
            frame = self.frame()
            found = a11y.find_all(frame, contains=contains)
            if found:
                return found[0]
            panes = a11y.find_all(frame, role="scroll pane")
            if panes:
                self.pointer_press(panes[-1], 5, times=3)  # the innermost, down
            return None
        return a11y.wait_for(look, timeout, step=0.2, message=f"{contains!r} in the list")

    def pointer_click(self, node):
        self.pointer_press(node, 1)

    def pointer_press(self, node, button, times=1):
        """Presses a pointer button (4 and 5 turn the wheel) over a node's middle."""
        x, y, w, h = a11y.extents(node)
        with self._x() as d:
            xtest.fake_input(d, X.MotionNotify, x=x + w // 2, y=y + h // 2)
            for _ in range(times):
                xtest.fake_input(d, X.ButtonPress, button)
                xtest.fake_input(d, X.ButtonRelease, button)

    def screen_texts(self):
        try:
            app = self.app()
            frame = app and a11y.visible_frame(app)
            return a11y.texts(frame) if frame else []
        except Exception:
            return []

    def window_shown(self):
        """On screen for the X server and for the accessibility tree."""
        with self._x() as d:
            mapped = bool(self._windows(d))
        app = self.app()
        return mapped and bool(app and a11y.visible_frame(app))

    # The close button --------------------------------------------------------
    def close_window(self):
        """What a window manager sends when the user clicks the close button."""
        with self._x() as d:
            protocols = d.intern_atom("WM_PROTOCOLS")
            delete = d.intern_atom("WM_DELETE_WINDOW")
            targets = self._windows(d)
            assert targets, "the program has no window on screen"
            for w in targets:
                event = protocol.event.ClientMessage(
                    window=w, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
                w.send_event(event, event_mask=X.NoEventMask)

    def resize(self, width, height):
        """As a user drags the window's edge (there is no window manager)."""
        with self._x() as d:
            for w in self._windows(d):
                w.configure(width=width, height=height)

    @contextlib.contextmanager
    def _x(self):
        """A short connection to the X server. It ends with a round trip: a
        connection closed right after its requests were written may lose
        them, since the server drops a client that hung up as soon as it sees
        the hang-up, before it has read what is still in the socket (a close
        sent that way was lost in about one run of three)."""
        d = xdisplay.Display(self.desktop.display)
        try:
            yield d
            d.sync()
        finally:
            d.close()

    def _windows(self, d):
        """The program's top-level windows that are on screen and that a
        window manager would manage (not menus and tooltips)."""
        pid_atom = d.intern_atom("_NET_WM_PID")
        out = []
        for w in d.screen().root.query_tree().children:
            prop = w.get_full_property(pid_atom, X.AnyPropertyType)
            if not (prop and prop.value and prop.value[0] == self.pid):
                continue
            attributes = w.get_attributes()
            if attributes.map_state == X.IsViewable and not attributes.override_redirect:
                out.append(w)
        return out

    # The tray icon -----------------------------------------------------------
    def tray(self, timeout=15):
        if self._tray is not None:
            return self._tray

        def mine():
            # The latest registration: an icon may register itself again.
            for sender, service in reversed(self.desktop.tray_items()):
                if tray.pid_of(self.desktop.bus, sender) == self.pid:
                    return sender, service
            return None
        sender, service = a11y.wait_for(mine, timeout, message="the tray icon")
        self._tray = tray.TrayIcon(self.desktop.bus, sender, service)
        return self._tray

    def tray_choose(self, label, timeout=10):
        """Clicks a tray menu item; the icon may still be publishing itself."""
        def choose():
            try:
                self.tray().choose(label)
            except Exception:
                self.forget_tray()  # look the icon up afresh on the next try
                raise
            return True
        a11y.wait_for(choose, timeout, message=f"tray menu item {label!r}")

    def tray_menu_reads(self, labels, timeout=15):
        a11y.wait_for(lambda: self.tray().labels() == labels, timeout,
                      message=f"tray menu {labels}")

    def connected(self):
        return self.tray().icon().endswith("tray_on.png")

    def wait_connected(self, timeout=20):
        a11y.wait_for(self.connected, timeout, step=0.02, message="the connected tray icon")

    def wait_disconnected(self, timeout=20):
        a11y.wait_for(lambda: self.tray().icon().endswith("/tray.png"), timeout,
                      message="the disconnected tray icon")

    # Ending ------------------------------------------------------------------
    def quit(self, timeout=20):
        """"Quit" from the tray; the process must end by itself."""
        self.tray_choose("Quit")
        wait_until(lambda: not self.running(), timeout, "the program to end after Quit")

    def forget_tray(self):
        if self._tray is not None:
            self._tray.close()
            self._tray = None

    def stop(self):
        self.forget_tray()
        super().stop()

    # Links -------------------------------------------------------------------
    def confirm_link(self, title, answer="Add"):
        dialog = self.find(title, "dialog")
        button = a11y.wait_for(lambda: a11y.find_all(dialog, answer, "button"), 10,
                               message=f"{answer!r} in the link sheet")[0]
        # "Add" takes presses only once the sheet has been up a moment.
        a11y.wait_for(lambda: a11y.sensitive(button), 10, message=f"{answer!r} to be enabled")
        a11y.click(button)
        self.absent(title, "dialog")


def elapsed_ms(since):
    return (time.monotonic() - since) * 1000.0
