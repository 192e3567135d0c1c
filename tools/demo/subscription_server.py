"""A local subscription server for the end-to-end suite and the demo.

It answers GET /<name> with a Base64 list of share links and the response
headers a subscription provider sends (title, traffic and expiry, update
interval). It listens on 127.0.0.1 only, on a port the system picks.
Run as a program it serves the demo's subscription and prints its URL.
"""

import base64
import http.server
import sys
import threading
import time
import urllib.parse
import uuid

# Servers of the demo: (flag letters, city). Names carry the flag, so the
# program shows a country for them although every server is 127.0.0.1.
DEMO_CITIES = [
    ("NL", "Amsterdam"), ("DE", "Frankfurt"), ("FI", "Helsinki"), ("SE", "Stockholm"),
    ("FR", "Paris"), ("GB", "London"), ("US", "New York"), ("US", "Los Angeles"),
    ("JP", "Tokyo"), ("SG", "Singapore"), ("TR", "Istanbul"), ("KZ", "Almaty"),
]


def flag(letters):
    return "".join(chr(0x1F1E6 + ord(c) - ord("A")) for c in letters)


def vless_link(name, port, host="127.0.0.1", user=None):
    user = user or str(uuid.uuid5(uuid.NAMESPACE_URL, f"{name}:{port}"))
    fragment = urllib.parse.quote(name, safe="")
    return f"vless://{user}@{host}:{port}?encryption=none&type=tcp&security=none#{fragment}"


def city_links(ports, cities=DEMO_CITIES):
    """One link per city, its server at 127.0.0.1 on the matching port."""
    return [vless_link(f"{flag(code)} {city}", port) for (code, city), port in zip(cities, ports)]


def numbered_links(count, first_port=20000):
    cities = [DEMO_CITIES[i % len(DEMO_CITIES)] for i in range(count)]
    return [vless_link(f"{flag(code)} {city} {i + 1}", first_port + i)
            for i, (code, city) in enumerate(cities)]


class Subscription:
    """What one path answers."""

    def __init__(self, links, title, days_left=30, used_gb=(1.5, 12.0), total_gb=100):
        self.links = list(links)
        self.title = title
        self.days_left = days_left
        self.used_gb = used_gb
        self.total_gb = total_gb

    def headers(self):
        gb = 1024 ** 3
        expire = int(time.time() + self.days_left * 86400)
        up, down = (int(v * gb) for v in self.used_gb)
        title = base64.b64encode(self.title.encode()).decode()
        return {
            "profile-title": f"base64:{title}",
            "subscription-userinfo":
                f"upload={up}; download={down}; total={int(self.total_gb * gb)}; expire={expire}",
            "profile-update-interval": "12",
        }

    def body(self):
        return base64.b64encode("\n".join(self.links).encode())


class SubscriptionServer:
    """Serves subscriptions by path on 127.0.0.1:<free port> from a thread."""

    def __init__(self):
        self.subscriptions = {}
        self.requests = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.requests.append((self.path, dict(self.headers)))
                sub = owner.subscriptions.get(self.path.lstrip("/"))
                if sub is None:
                    self.send_error(404)
                    return
                body = sub.body()
                self.send_response(200)
                self.send_header("Content-Type", "text/plain; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                for key, value in sub.headers().items():
                    self.send_header(key, value)
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def add(self, name, subscription):
        self.subscriptions[name] = subscription
        return self.url(name)

    def url(self, name):
        return f"http://127.0.0.1:{self._server.server_address[1]}/{name}"

    def close(self):
        self._server.shutdown()
        self._server.server_close()


def _serve_demo():
    """The demo's subscription: a dozen servers, each with a listener of its
    own so that latency checks answer, except two that stay unreachable."""
    import socket
    listeners = []
    for i in range(len(DEMO_CITIES)):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        if i not in (5, 10):
            s.listen(16)
        listeners.append(s)
    ports = [s.getsockname()[1] for s in listeners]
    server = SubscriptionServer()
    url = server.add("demo", Subscription(city_links(ports), "Dovo VUR demo",
                                          days_left=12, used_gb=(3.2, 41.7), total_gb=200))
    print(url, flush=True)
    try:
        while True:
            for s in listeners:
                s.setblocking(False)
                try:
                    s.accept()[0].close()
                except OSError:
                    pass
            time.sleep(0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.close()


if __name__ == "__main__":
    if sys.argv[1:] == ["demo"]:
        _serve_demo()
    else:
        sys.exit("usage: subscription_server.py demo")
