"""Runs the end-to-end scenarios against the built program and prints the
figures. Usage: run.py --bin DIR --fake-core DIR --out DIR [--only NAME...]
Under CTest, E2E_ONLY="NAME NAME..." picks scenarios the same way.

A scenario that fails leaves a screenshot, the screen's accessible texts,
the program's output, its VPN log and the core's files in OUT/<its run>/."""

import argparse
import os
import signal
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing of the run lands in the source tree

from session import Desktop  # noqa: E402


class Context:
    def __init__(self, desktop, config):
        self.desktop = desktop
        self.config = config
        self.figures = {}
        self.rss = {}
        self.apps = []

    def open(self, name, *args, store=None, env=None):
        from driver import Driver
        app = Driver(self.desktop, self.config, name, store=store, env=env)
        self.apps.append(app)
        return app.launch(*args)

    def finish(self, failed):
        for app in self.apps:
            if failed and app.proc is not None:
                app.save_artefacts(app.screen_texts() if app.running() else None)
            app.stop()
        self.apps = []


# The core's fixed ports. CTest keeps the suites that start a core apart;
# a core left running by something else would answer in place of ours.
CORE_PORTS = (10813, 10815, 10900)


def busy_core_ports():
    import socket
    busy = []
    for port in CORE_PORTS:
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                busy.append(port)
    return busy


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", dest="bin_dir", required=True)
    parser.add_argument("--fake-core", dest="fake_core_dir", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--only", nargs="*", default=[])
    config = parser.parse_args()
    config.only += os.environ.get("E2E_ONLY", "").replace(",", " ").split()
    for field in ("bin_dir", "fake_core_dir", "out"):
        setattr(config, field, os.path.abspath(getattr(config, field)))

    busy = busy_core_ports()
    if busy:
        print(f"the core's ports {busy} are taken by another process (a core left running?): "
              "connect scenarios cannot tell its answers from ours")
        return 1
    # CTest ends a test that overruns with SIGTERM: clean up all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    desktop = Desktop(config.out)
    try:
        import scenarios  # binds to the session's accessibility bus
        ctx = Context(desktop, config)
        results = []
        for scenario in scenarios.ALL:
            name = scenario.__name__
            if config.only and name not in config.only:
                continue
            started = time.monotonic()
            status, detail = "PASS", ""
            try:
                scenario(ctx)
            except scenarios.Skip as skip:
                status, detail = "SKIP", str(skip)
            except Exception:
                status, detail = "FAIL", traceback.format_exc()
            ctx.finish(status == "FAIL")
            took = time.monotonic() - started
            results.append((name, status))
            print(f"{status} {name} ({took:.1f} s){': ' + detail if detail else ''}", flush=True)
        print_figures(ctx)
        failed = [n for n, s in results if s == "FAIL"]
        if failed:
            print(f"failed: {', '.join(failed)}; see {config.out}")
        return 1 if failed else 0
    finally:
        desktop.close()


def print_figures(ctx):
    preset = os.path.basename(os.path.dirname(os.path.abspath(ctx.config.bin_dir)))
    print(f"figures ({preset} build):")
    for name, value in ctx.figures.items():
        print(f"  {name}: {value}")
    empty, full = ctx.rss.get("empty"), ctx.rss.get("1,000 servers")
    for name, kib in ctx.rss.items():
        print(f"  resident memory, {name}: {kib / 1024:.1f} MiB")
    if empty and full:
        print(f"  resident memory, 1,000 servers / empty: {full / empty:.2f}x")


if __name__ == "__main__":
    sys.exit(main())
