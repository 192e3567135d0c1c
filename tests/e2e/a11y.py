"""Finding and using controls of a running program through its
accessibility tree, as a screen reader does. Import only after the session's
DISPLAY and DBUS_SESSION_BUS_ADDRESS are set: the library binds to the
accessibility bus of that session on import."""

import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402
import pyatspi  # noqa: E402

ROLES = {
    "button": pyatspi.ROLE_PUSH_BUTTON,
    "toggle": pyatspi.ROLE_TOGGLE_BUTTON,
    "tab": pyatspi.ROLE_PAGE_TAB,
    "tab list": pyatspi.ROLE_PAGE_TAB_LIST,
    "dialog": pyatspi.ROLE_DIALOG,
    "frame": pyatspi.ROLE_FRAME,
    "label": pyatspi.ROLE_LABEL,
    "text": pyatspi.ROLE_TEXT,
    "entry": pyatspi.ROLE_ENTRY,
    "list item": pyatspi.ROLE_LIST_ITEM,
    "scroll pane": pyatspi.ROLE_SCROLL_PANE,
}


class NotFound(AssertionError):
    pass


def application(pid):
    """The program's accessible application, or None while it has none."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application that just went away
            continue
    return None


def states(node):
    try:
        return node.getState()
    except Exception:
        return None


def showing(node):
    s = states(node)
    return s is not None and s.contains(pyatspi.STATE_SHOWING)


def visible_frame(app):
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is None or child.getRole() != pyatspi.ROLE_FRAME:
            continue
        # A hidden window sends no event that refreshes its cached states.
        child.clear_cache()
        if showing(child):
            return child
    return None


def viewport(node):
    """GTK 3 judges a viewport scrolled further than its own height to be off
    screen, though its visible rows are on it: look inside all the same (its
    children still say for themselves whether they show)."""
    return role_of(node) == pyatspi.ROLE_VIEWPORT


def walk(root, only_showing=True):
    """Every node under root, depth first, skipping what is not on screen
    (hidden pages of a stack keep their widgets in the tree)."""
    stack = [root]
    while stack:
        node = stack.pop()
        yield node
        try:
            count = node.childCount
        except Exception:
            continue
        for i in reversed(range(count)):
            try:
                child = node.getChildAtIndex(i)
            except Exception:
                continue
            if child is None or (only_showing and not showing(child) and not viewport(child)):
                continue
            stack.append(child)


def role_of(node):
    try:
        return node.getRole()
    except Exception:
        return None


def name_of(node):
    try:
        return node.name or ""
    except Exception:
        return ""


def matches(node, name=None, role=None, prefix=None, contains=None):
    if role is not None and role_of(node) != ROLES[role]:
        return False
    text = name_of(node)
    if name is not None and text != name:
        return False
    if prefix is not None and not text.startswith(prefix):
        return False
    if contains is not None and contains not in text:
        return False
    return True


def find_all(root, name=None, role=None, prefix=None, contains=None):
    return [n for n in walk(root) if matches(n, name, role, prefix, contains)]


def wait_for(what, timeout=15.0, step=0.1, message="condition"):
    """Polls what() until it returns something true; returns it."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = what()
            if value:
                return value
        except Exception as error:  # the tree changed under the query
            last_error = error
        if time.monotonic() > deadline:
            raise NotFound(f"timed out waiting for {message}"
                           + (f" (last error: {last_error})" if last_error else ""))
        time.sleep(step)


def texts(root):
    """Names of every showing node, for messages and for reading the screen."""
    return [f"{role_of(n) and role_of(n).value_nick}:{name_of(n)}"
            for n in walk(root) if name_of(n)]


def sensitive(node):
    s = states(node)
    return s is not None and s.contains(pyatspi.STATE_SENSITIVE)


def clickable(node):
    try:
        action = node.queryAction()
        return any(action.getName(i) in ("click", "press", "activate")
                   for i in range(action.nActions))
    except Exception:
        return False


def extents(node):
    """The node's box on the screen: x, y, width, height."""
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def click(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("click", "press", "activate"):
            action.doAction(i)
            return
    raise AssertionError(f"{name_of(node)!r} has no click action")


def selected(node):
    s = states(node)
    return s is not None and (s.contains(pyatspi.STATE_SELECTED) or s.contains(pyatspi.STATE_CHECKED))


def set_text(node, text):
    node.queryEditableText().setTextContents(text)


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return name_of(node)
