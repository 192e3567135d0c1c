"""The fixture every scenario shares: a private X display, a private D-Bus
session with the accessibility bus on, a stand-in tray panel, a local
subscription server, and the real program started in a scratch profile with
the stand-in core installed where a user installs the real one.

Every process is started in its own process group and ended by that group's
id; every output goes to a file in the scenario's folder."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tools", "demo"))

from subscription_server import SubscriptionServer  # noqa: E402

APP_ID = "com.dovovur.app"
VPN_LOG_DOMAIN = "zelk-vpn"
# Nothing listens here: downloads and API calls fail at once, on this machine.
CLOSED = "http://127.0.0.1:9"


def start(argv, log, env=None, cwd=None, stdout=None):
    """Starts a process in a process group of its own, output to a file."""
    out = open(log, "ab")
    try:
        return subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                stdout=stdout if stdout is not None else out,
                                stderr=out, env=env, cwd=cwd, start_new_session=True)
    finally:
        out.close()


def stop(proc, grace=3.0):
    """Ends a process we started and everything in its group."""
    if proc is None:
        return
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
        if proc.poll() is not None:
            break
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            break
        try:
            proc.wait(wait)
        except subprocess.TimeoutExpired:
            continue
    # Children of the group may outlive its leader (activated bus services).
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def children_named(pid, comm):
    """Pids of live children of pid whose command name is comm."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.find("(") + 1:stat.rfind(")")]
        fields = stat[stat.rfind(")") + 2:].split()
        if name == comm and fields[0] != "Z" and int(fields[1]) == pid:
            found.append(int(entry))
    return found


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def own_link(candidate):
    """A link of the program's own scheme that imports candidate."""
    return "zelk://import?url=" + urllib.parse.quote(candidate, safe="")


class Desktop:
    """Xvfb, the D-Bus session (whose accessibility bus starts on demand),
    the tray panel and the subscription server."""

    def __init__(self, out_dir):
        self.out = out_dir
        os.makedirs(out_dir, exist_ok=True)
        self.scratch = tempfile.mkdtemp(prefix="zelk-e2e-")
        self.procs = []
        self.env = self._base_env()
        self.display = self._start_x()
        self.env["DISPLAY"] = self.display
        self._pick_gl_visuals()
        self.bus = self._start_bus()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        os.environ.update(DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=self.bus)
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        self.tray_log = os.path.join(self.out, "tray-host.log")
        self._tray = self._start_tray()
        self.keyring = Keyring(self.scratch, self.out, self.env, self.bus)
        self.procs.append(self.keyring.proc)
        self.subscriptions = SubscriptionServer()

    def _base_env(self):
        env = {k: v for k, v in os.environ.items()
               if k in ("PATH", "LANG", "TZ", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
                        "G_SLICE", "TMPDIR")}
        env.setdefault("LANG", "C.UTF-8")
        env["GSETTINGS_BACKEND"] = "memory"
        # Never NO_AT_BRIDGE here: the suite reads the accessibility tree.
        return env

    def _start_x(self):
        read_fd, write_fd = os.pipe()
        proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24",
             "-noreset", "-nolisten", "tcp"],
            stdin=subprocess.DEVNULL, stdout=open(os.path.join(self.out, "xvfb.log"), "ab"),
            stderr=subprocess.STDOUT, pass_fds=(write_fd,), start_new_session=True)
        self.procs.append(proc)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start: see xvfb.log")
                number += chunk
        return ":" + number.decode().strip()

    def _pick_gl_visuals(self):
        # In a desktop session the first GTK 3 client picks the GL visuals
        # once and leaves them on the root window (GDK_VISUALS) for every later
        # one. Here the program would be that first client, load the GL driver
        # for it and be measured with the driver's tens of megabytes; a
        # throwaway client takes that turn, as the session's own would.
        subprocess.run([sys.executable, "-c",
                        "import gi; gi.require_version('Gtk', '3.0'); "
                        "from gi.repository import Gtk; Gtk.init([])"],
                       env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60, check=False)

    def _start_bus(self):
        # The accessibility bus launcher puts its socket under these.
        env = dict(self.env, HOME=f"{self.scratch}/bus", XDG_RUNTIME_DIR=f"{self.scratch}/bus")
        os.makedirs(env["HOME"], mode=0o700)
        proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=open(os.path.join(self.out, "dbus.log"), "ab"),
            env=env, start_new_session=True)
        self.procs.append(proc)
        address = proc.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start: see dbus.log")
        return address

    def _start_tray(self):
        proc = start([sys.executable, os.path.join(HERE, "tray_host.py")], self.tray_log,
                     env=self.env, stdout=open(self.tray_log, "ab"))
        self.procs.append(proc)
        wait_until(lambda: "READY" in open(self.tray_log).read(), 10, "the tray panel")
        return proc

    def tray_items(self):
        """(sender, service) of every icon registered with the panel."""
        with open(self.tray_log) as f:
            lines = [line.split() for line in f if line.strip() and line.strip() != "READY"]
        return [(parts[0], parts[1]) for parts in lines if len(parts) == 2]

    def close(self):
        self.subscriptions.close()
        for proc in reversed(self.procs):
            stop(proc)
        shutil.rmtree(self.scratch, ignore_errors=True)


class AccountService:
    """The stand-in account service and console (tools/fake-account), on a
    port of its own; it ends with the suite."""

    def __init__(self, out_dir):
        self.log = os.path.join(out_dir, "account.log")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(SOURCE, "tools", "fake-account", "fake_account.py")],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=open(self.log, "ab"),
            start_new_session=True)
        port = self.proc.stdout.readline().decode().strip()
        if not port:
            stop(self.proc)
            raise RuntimeError(f"the account stand-in did not start: see {self.log}")
        self.origin = f"http://127.0.0.1:{port}"

    def env(self):
        """What points the program at this service."""
        return {"ZELK_API_ORIGIN": self.origin, "ZELK_CONSOLE_ORIGIN": self.origin}

    def close(self):
        stop(self.proc)


class Keyring:
    """The desktop's keyring (Secret Service), unlocked, where the program
    keeps the account's token. It owns its bus name before any program
    starts: else the bus would start a locked one on the first look-up,
    and storing a token would wait for a password prompt."""

    def __init__(self, scratch, out_dir, env, bus):
        home = tempfile.mkdtemp(prefix="keyring-", dir=scratch)
        env = dict(env, HOME=home, XDG_DATA_HOME=home, XDG_RUNTIME_DIR=home)
        log = os.path.join(out_dir, "keyring.log")
        self.proc = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE, stdout=open(log, "ab"), stderr=subprocess.STDOUT,
            env=env, start_new_session=True)
        self.proc.stdin.write(b"e2e")  # the new login keyring's password
        self.proc.stdin.close()
        wait_until(lambda: "org.freedesktop.secrets" in bus_names(bus), 10,
                   "the keyring on the bus")

    def forget_tokens(self):
        """Removes what the program stored, so the next start is signed out."""
        import gi
        gi.require_version("Secret", "1")
        from gi.repository import Secret
        schema = Secret.Schema.new(f"{APP_ID}.Secret", Secret.SchemaFlags.NONE,
                                   {"key": Secret.SchemaAttributeType.STRING})
        while Secret.password_clear_sync(schema, {}, None):
            pass


def bus_names(address):
    out = subprocess.run(["dbus-send", f"--bus={address}", "--print-reply",
                          "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus.ListNames"], capture_output=True, text=True)
    return out.stdout


def wait_until(check, timeout, what, step=0.05):
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(step)


class App:
    """One run of the real program in a profile of its own."""

    def __init__(self, desktop, bin_dir, fake_core_dir, name, store=None, env=None):
        self.desktop = desktop
        self.bin = os.path.join(bin_dir, "zelk_vpn")
        self.dir = os.path.join(desktop.out, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        home = tempfile.mkdtemp(prefix=f"{name}-", dir=desktop.scratch)
        self.home = home
        self.env = dict(desktop.env)
        self.env.update(
            HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
            XDG_CACHE_HOME=f"{home}/cache", XDG_RUNTIME_DIR=f"{home}/run",
            ZELK_API_ORIGIN=CLOSED, ZELK_CONSOLE_ORIGIN=CLOSED, ZELK_CHECK_URL=f"{CLOSED}/generate_204",
            ZELK_GEO_MIRROR_1=f"{CLOSED}/", ZELK_GEO_MIRROR_2=f"{CLOSED}/")
        # Leak checks belong to the unit and UI suites; here the whole program
        # runs with the accessibility bridge, whose libraries keep caches.
        # Without them, full stacks on every allocation (which only the leak
        # suppressions need) just slow the program down many times over: the
        # bridge's first look at a page of a hundred labels took 12 s.
        self.env["ASAN_OPTIONS"] = (self.env.get("ASAN_OPTIONS", "")
                                    + ":detect_leaks=0:fast_unwind_on_malloc=1").lstrip(":")
        # The program prints its VPN log too, kept for a failure's artefacts.
        self.env["G_MESSAGES_DEBUG"] = VPN_LOG_DOMAIN
        self.env.update(env or {})
        for d in ("data", "config", "cache", "run"):
            os.makedirs(f"{home}/{d}", mode=0o700, exist_ok=True)
        self._install_browser(home)
        self.support = f"{home}/data/{APP_ID}"
        core_dir = f"{self.support}/xray"
        os.makedirs(core_dir, mode=0o700)
        os.symlink(os.path.join(fake_core_dir, "xray"), f"{core_dir}/xray")
        if store is not None:
            with open(f"{self.support}/zelk_store.json", "w") as f:
                json.dump(store, f)
        self.log = os.path.join(self.dir, "app.log")
        self.proc = None
        self.started_at = None

    def _install_browser(self, home):
        """Web pages the program opens go to browser.py, never to a real browser."""
        self.browser_log = f"{home}/opened-pages.txt"
        self.env["E2E_BROWSER_LOG"] = self.browser_log
        os.makedirs(f"{home}/data/applications")
        with open(f"{home}/data/applications/e2e-browser.desktop", "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                    f"Exec={sys.executable} {os.path.join(HERE, 'browser.py')} %u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        with open(f"{home}/config/mimeapps.list", "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\n"
                    "x-scheme-handler/https=e2e-browser.desktop\n")

    def opened_pages(self):
        try:
            with open(self.browser_log) as f:
                return f.read().split()
        except OSError:
            return []

    # Process ---------------------------------------------------------------
    def launch(self, *args):
        self.started_at = time.monotonic()
        self.proc = start([self.bin, *args], self.log, env=self.env, cwd=self.home)
        return self

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def cores(self):
        return children_named(self.pid, "xray") if self.running() else []

    def store(self):
        try:
            with open(f"{self.support}/zelk_store.json") as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def stored_list(self, key):
        value = self.store().get(key)
        return json.loads(value) if isinstance(value, str) and value else []

    def stop(self):
        stop(self.proc)

    # Failure artefacts -----------------------------------------------------
    def save_artefacts(self, a11y_texts=None):
        shot = os.path.join(self.dir, "screen.png")
        subprocess.run(["import", "-window", "root", shot], env=self.desktop.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        for name in ("xray/xray-error.log", "xray/config.json", "zelk_store.json"):
            src = f"{self.support}/{name}"
            if os.path.exists(src):
                shutil.copy(src, os.path.join(self.dir, os.path.basename(name)))
        if a11y_texts:
            with open(os.path.join(self.dir, "screen.txt"), "w") as f:
                f.write("\n".join(a11y_texts) + "\n")
        self._save_vpn_log()

    def _save_vpn_log(self):
        """The VPN log as the logs page copies it, out of the program's output
        (each entry is a debug line there; it may have crashed since)."""
        marker = re.compile(rf"{VPN_LOG_DOMAIN}-DEBUG: (?:[\d:.]+: )?(.*)")
        with open(self.log, encoding="utf-8", errors="replace") as f:
            lines = [m.group(1) for m in map(marker.search, f) if m]
        with open(os.path.join(self.dir, "vpn.log"), "w", encoding="utf-8") as f:
            f.writelines(line + "\n" for line in lines)
