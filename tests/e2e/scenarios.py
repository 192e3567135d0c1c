"""What a person does with the program, one short function per promise.

Screens still being built elsewhere are named in PLACEHOLDERS; a scenario
that needs one stops there as skipped, with the reason. Remove a screen's
entry once it is merged and its scenarios run."""

import re
import time

import a11y
from driver import Driver, elapsed_ms
from session import AccountService, own_link, rss_kib, wait_until
from subscription_server import Subscription, city_links, numbered_links, vless_link

PLACEHOLDERS = {}
NOT_MERGED = {}


class Skip(Exception):
    pass


def needs(screen):
    if screen in PLACEHOLDERS:
        raise Skip(PLACEHOLDERS[screen])


KEY = vless_link("\U0001F1E9\U0001F1EA Frankfurt", 443, host="127.0.0.1")
TABS = ["Connection", "Servers", "Settings"]
TRAY_OFF = ["Open Dovo VUR", "-", "Connect", "-", "Quit"]
TRAY_ON = ["Open Dovo VUR", "-", "Disconnect", "-", "Quit"]


def with_key(ctx, name, env=None, store=None):
    """The program started by a share link, which the user adds."""
    app = ctx.open(name, own_link(KEY), env=env, store=store)
    app.confirm_link("Add server?")
    wait_until(lambda: len(app.stored_list("saved_profiles")) == 1, 10, "the key in the store")
    return app


def settled_rss(app):
    """Resident memory once every page has been shown and the program idles."""
    for tab in ("Servers", "Connection"):
        app.click(tab, "tab")
    time.sleep(2.0)
    return rss_kib(app.pid)


# -- Scenarios ------------------------------------------------------------------

def first_start(ctx):
    app = ctx.open("first-start")
    app.frame()
    ctx.figures["start to first accessible frame"] = f"{elapsed_ms(app.started_at):.0f} ms"
    tabs = app.find("Sections", "tab list")
    assert [a11y.name_of(t) for t in a11y.find_all(tabs, role="tab")] == TABS, app.screen_texts()
    assert a11y.selected(app.find("Connection", "tab"))
    app.click("Servers", "tab")
    a11y.wait_for(lambda: a11y.selected(app.find("Servers", "tab")), 5, message="Servers selected")
    assert not a11y.selected(app.find("Connection", "tab"))
    ctx.rss["empty"] = settled_rss(app)
    # Wide, the sidebar takes over and starts on its first page.
    entries = ["Connection", "Routing", "Settings", "Account"]

    def sidebar():
        app.resize(1280, 760)  # again, should the first request come too early
        return [a11y.name_of(n) for n in a11y.find_all(app.frame(), role="button")
                if a11y.name_of(n) in entries] == entries
    a11y.wait_for(sidebar, 15, step=1.0, message=f"the sidebar entries {entries}")
    assert a11y.selected(app.find("Connection", "button"))
    app.click("Routing", "button")
    a11y.wait_for(lambda: a11y.selected(app.find("Routing", "button")), 5, message="Routing selected")
    app.tray_menu_reads(TRAY_OFF)
    app.quit()
    assert app.proc.returncode == 0, f"exit code {app.proc.returncode}"

    needs("home")
    app = ctx.open("first-start-empty-state")
    app.find("Add server", "button")
    app.find("Buy a key", "button")
    app.find("Add a server", "label")
    app.quit()


def links_confirmation(ctx):
    # Cancel adds nothing.
    app = ctx.open("link-cancel", own_link(KEY))
    dialog = app.find("Add server?", "dialog")
    assert a11y.find_all(dialog, prefix="A link asks to add a VLESS server at 127.0.0.1"), \
        a11y.texts(dialog)
    app.confirm_link("Add server?", "Cancel")
    time.sleep(0.5)
    assert app.stored_list("saved_profiles") == [], app.store()
    app.quit()

    # A subscription link asks first, then downloads with the device headers.
    url = ctx.desktop.subscriptions.add("three", Subscription(
        city_links([21001, 21002, 21003]), "Three cities", days_left=20))
    app = ctx.open("link-subscription", own_link(url))
    app.confirm_link("Add subscription?")
    wait_until(lambda: len(app.stored_list("saved_profiles")) == 3, 10, "three servers")
    subs = app.stored_list("saved_subscriptions")
    assert len(subs) == 1 and subs[0]["url"] == url, subs
    assert "Three cities" in str(subs[0]), subs[0]
    path, headers = ctx.desktop.subscriptions.requests[-1]
    lower = {k.lower(): v for k, v in headers.items()}
    assert lower.get("user-agent", "").startswith("DovoVUR/"), headers
    assert lower.get("x-hwid") and lower.get("x-device-os"), headers
    app.quit()


def add_servers_sheet(ctx):
    needs("servers")
    app = ctx.open("add-servers")
    app.click("Servers", "tab")
    app.click("Add server")
    field = app.find("vless:// key or subscription link", "text")
    a11y.set_text(field, KEY)
    app.click("Add")
    app.find(prefix="Added: ", timeout=10)
    app.find("Frankfurt")
    url = ctx.desktop.subscriptions.add("sheet", Subscription(
        city_links([21011, 21012, 21013]), "Sheet cities"))
    app.click("Add server")
    a11y.set_text(app.find("vless:// key or subscription link", "text"), url)
    app.click("Add")
    for city in ("Amsterdam", "Helsinki", "Sheet cities"):
        app.find(city)
    app.quit()


def connect_switch_disconnect(ctx):
    app = with_key(ctx, "connect-tray", env={"FAKE_XRAY_READY_DELAY_MS": "100"})
    app.tray_menu_reads(TRAY_OFF)
    clicked = time.monotonic()
    app.tray_choose("Connect")
    app.wait_connected()
    ctx.figures["tray Connect to connected (core ready after 100 ms)"] = \
        f"{elapsed_ms(clicked):.0f} ms"
    assert len(app.cores()) == 1, "one core runs while connected"
    app.tray_menu_reads(TRAY_ON)
    app.tray_choose("Disconnect")
    app.wait_disconnected()
    wait_until(lambda: not app.cores(), 10, "the core to end")
    app.quit()

    url = ctx.desktop.subscriptions.add("switch", Subscription(
        city_links([21021, 21022, 21023]), "Switch cities"))
    app = ctx.open("connect-power", own_link(url), env={"FAKE_XRAY_READY_DELAY_MS": "100"})
    app.confirm_link("Add subscription?")
    needs("home")
    power = app.find("Connect VPN", "button")
    clicked = time.monotonic()
    a11y.click(power)
    # The same button renames itself; its name alone is read, so the figure
    # is not a walk of the whole window late.
    a11y.wait_for(lambda: a11y.name_of(power) == "Disconnect VPN", 20, step=0.01,
                  message="the power button to read 'Disconnect VPN'")
    ctx.figures["connect click to connected (core ready after 100 ms)"] = \
        f"{elapsed_ms(clicked):.0f} ms"
    app.find("Protected")
    clock = re.compile(r"^\d\d:\d\d:\d\d")
    first = a11y.text_of(app.find(prefix="00:00:0"))
    a11y.wait_for(lambda: any(clock.match(a11y.name_of(n)) and a11y.name_of(n) != first
                              for n in a11y.find_all(app.frame())), 5,
                  message="the elapsed time to advance")
    core = app.cores()
    app.click("Servers", "tab")
    app.click(prefix="Helsinki", role=None)
    app.find("Helsinki")  # back on the connection tab, the summary names it
    app.find("Disconnect VPN", "button")
    assert app.cores(), f"still connected after the switch (was {core})"
    app.click("Disconnect VPN")
    app.find("Connect VPN", "button", timeout=15)
    wait_until(lambda: not app.cores(), 10, "the core to end")
    app.quit()


def core_dies(ctx):
    # The core's clock starts with the core: on a busy machine the program has
    # been seen to need 4 s to find it ready, and a core gone before that is a
    # failed start, not a drop.
    app = with_key(ctx, "core-dies", env={"FAKE_XRAY_EXIT_AFTER_MS": "6000"})
    app.tray_choose("Connect")
    core = a11y.wait_for(app.cores, 10, step=0.02, message="the core to start")
    app.wait_connected()
    # Each core ends 4 s after its start: restarted after 1, 2 and 4 s, each
    # restart told, then the fourth exit within a minute ends the connection.
    app.find(contains="reconnecting (1 of 3)", timeout=10)
    app.wait_disconnected(timeout=60)
    wait_until(lambda: not app.cores(), 5, "no core left")
    assert not a11y.application(core[0]), "the core is gone"
    app.tray_menu_reads(TRAY_OFF)
    needs("home")
    app.find(contains="Xray exited with code 1", timeout=10)
    needs("settings")
    app.click("Settings", "tab")
    app.click("Logs", role=None)
    # The log is written in Russian whatever the interface language.
    app.find_scrolling("✗ Xray завершился")
    app.quit()


def language_from_store(ctx):
    app = ctx.open("language-ru", store={"app_language": "ru"})
    tabs = app.find("Разделы", "tab list")
    assert [a11y.name_of(t) for t in a11y.find_all(tabs, role="tab")] == \
        ["Подключение", "Серверы", "Настройки"], app.screen_texts()
    app.tray_menu_reads(["Открыть Dovo VUR", "-", "Подключить", "-", "Выход"])
    app.tray_choose("Выход")
    wait_until(lambda: not app.running(), 20, "the program to end")


def language_live(ctx):
    needs("settings")
    app = ctx.open("language-live")
    pid = app.pid
    app.click("Settings", "tab")
    app.click("Language", role=None)
    app.click("Русский", role=None)
    app.find("Подключение", "tab")
    app.find("Язык")
    app.tray_menu_reads(["Открыть Dovo VUR", "-", "Подключить", "-", "Выход"])
    assert app.pid == pid and app.running()
    app.tray_choose("Выход")
    wait_until(lambda: not app.running(), 20, "the program to end")


def tray_close_open_quit(ctx):
    # A profile that already holds a key, so the window opens without a sheet.
    first = with_key(ctx, "tray-key")
    saved = first.store()
    first.quit()
    app = ctx.open("tray", store=saved)
    app.tray_choose("Connect")
    app.wait_connected()
    core = app.cores()
    app.close_window()
    a11y.wait_for(lambda: not app.window_shown(), 10, message="the window to hide")
    time.sleep(0.5)
    assert app.running(), "closing with a tray hides the window; the program keeps running"
    # The health check may restart the core meanwhile; a core must run.
    assert app.cores() and app.connected(), "the VPN keeps running while hidden"
    last = app.cores()
    app.tray_choose("Open Dovo VUR")
    a11y.wait_for(app.window_shown, 10, message="the window to come back")
    app.find("Connection", "tab")
    app.tray_choose("Quit")
    wait_until(lambda: not app.running(), 20, "the program to end after Quit")
    assert app.proc.returncode == 0, f"exit code {app.proc.returncode}"
    for pid in core + last:
        wait_until(lambda: not _alive(pid), 5, "the core to end with the program")


def second_start_hands_over(ctx):
    if "second start" in NOT_MERGED:
        raise Skip(NOT_MERGED["second start"])
    first = ctx.open("second-start")
    first.frame()
    second = ctx.open("second-start-2", own_link(KEY))
    wait_until(lambda: not second.running(), 15, "the second start to hand over and end")
    assert second.proc.returncode == 0
    first.confirm_link("Add server?")
    wait_until(lambda: len(first.stored_list("saved_profiles")) == 1, 10, "the key")
    first.quit()


def sign_in(ctx):
    account = AccountService(ctx.desktop.out)
    try:
        app = ctx.open("sign-in", env=account.env())
        app.click("Servers", "tab")
        # The console opens in the browser, where the person confirms.
        app.click("Sign in")
        app.find(prefix="Signed in as Ada Lovelace", timeout=20)
        pages = app.opened_pages()
        assert pages and pages[0].startswith(account.origin + "/app-login?challenge="), pages
        # The account's key arrives as a subscription with its servers.
        app.find(contains="From account", timeout=20)
        for server in ("Germany 1-1", "Germany 1-2"):
            app.find(server)
        subs = app.stored_list("saved_subscriptions")
        assert [s["url"] for s in subs] == [account.origin + "/sub/1"], subs
        app.quit()
    finally:
        ctx.desktop.keyring.forget_tokens()
        account.close()


def thousand_servers(ctx):
    url = ctx.desktop.subscriptions.add("thousand", Subscription(numbered_links(1000), "Thousand"))
    app = ctx.open("thousand", own_link(url))
    app.confirm_link("Add subscription?")
    wait_until(lambda: len(app.stored_list("saved_profiles")) == 1000, 30, "1,000 servers")
    ctx.rss["1,000 servers"] = settled_rss(app)
    app.quit()


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


ALL = [first_start, links_confirmation, add_servers_sheet, connect_switch_disconnect, core_dies,
       language_from_store, language_live, tray_close_open_quit, second_start_hands_over, sign_in,
       thousand_servers]
