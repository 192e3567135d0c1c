#!/usr/bin/env python3
"""A stand-in of the service's account backend and web console, for tests and
the demo.

It listens on 127.0.0.1 (port 0 unless --port is given), prints the port on
its first line of output, and answers every request of the application's
account client from a scripted state: the signed-in user, keys, plans,
locations, payments that turn paid after N status checks, promo codes,
refusals, and 401 for any token but the current one. The console's sign-in
page (/app-login) confirms a PKCE challenge; the key's subscription URLs are
served here too (/sub/<key id>), so imported keys bring servers.

Every request is recorded. Tests and scripts steer it through /__fake/...:
  GET  /__fake/requests   the recorded requests, oldest first
  POST /__fake/state      merges a JSON object into the state
  POST /__fake/revoke     the current token stops working (401 from now on)

It ends on SIGTERM, and by itself when the process that started it ends.
"""
import argparse
import base64
import copy
import ctypes
import hashlib
import html
import json
import os
import signal
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_STATE = {
    "token": "token-1",
    "user": {"id": 42, "name": "Ada Lovelace"},
    # Status checks that answer "pending" before an order turns "paid";
    # a negative number: never paid.
    "paidAfterPolls": 2,
    "keys": [
        {
            "id": 1,
            "subscriptionUrl": "{origin}/sub/1",
            "location": "Germany",
            "name": "Home",
            "active": True,
            "country": "\U0001F1E9\U0001F1EA Germany",
            "expiryAt": "2025-02-14T12:00:00Z",
            "isAd": False,
            "locationKey": "\U0001F1E9\U0001F1EA",
            "canChangeLocation": True,
        }
    ],
    "tariffs": [
        {"id": "m3", "label": "", "days": 90, "totalGB": 0, "price": 499, "currency": "rub",
         "discountPercent": 15},
        {"id": "m1", "label": "", "days": 30, "totalGB": 0, "price": 199, "currency": "RUB"},
        {"id": "w1", "label": "", "days": 7, "totalGB": 50, "price": 30, "currency": "RUB"},
    ],
    "locations": [
        {"key": "\U0001F1E9\U0001F1EA", "label": "Germany", "country": "Germany",
         "pingHost": "127.0.0.1", "switchable": True},
        {"key": "\U0001F1F3\U0001F1F1", "label": "Netherlands", "country": "Netherlands",
         "pingHost": "127.0.0.1", "switchable": True},
        {"key": "\U0001F1EB\U0001F1EE", "label": "Finland", "country": "Finland",
         "switchable": True},
    ],
    "promoCodes": {"WELCOME": {"days": 7}},
    # Path (without the origin) -> {"status": ..., "message": ...}: that
    # request is refused with this answer while the entry stays.
    "refuse": {},
}

ISO_LATER = "2025-03-16T12:00:00Z"


class State:
    def __init__(self, origin, script):
        self.lock = threading.Lock()
        self.origin = origin
        self.data = copy.deepcopy(DEFAULT_STATE)
        self.data.update(script)
        self.requests = []
        self.challenges = {}  # challenge -> confirmed
        self.orders = {}
        self.used_promos = set()
        self.next_order = 1000

    def expand(self, value):
        if isinstance(value, str):
            return value.replace("{origin}", self.origin)
        if isinstance(value, list):
            return [self.expand(v) for v in value]
        if isinstance(value, dict):
            return {k: self.expand(v) for k, v in value.items()}
        return value

    def key(self, key_id):
        for key in self.data["keys"]:
            if key["id"] == key_id:
                return key
        return None

    def add_key(self, location_key, days):
        ids = [k["id"] for k in self.data["keys"]] or [0]
        key_id = max(ids) + 1
        location = self.location(location_key) or self.data["locations"][0]
        self.data["keys"].append({
            "id": key_id,
            "subscriptionUrl": "{origin}/sub/%d" % key_id,
            "location": location.get("label", ""),
            "active": True,
            "country": location.get("country", ""),
            "expiryAt": ISO_LATER,
            "isAd": False,
            "locationKey": location["key"],
            "canChangeLocation": True,
        })
        return key_id

    def location(self, key):
        for location in self.data["locations"]:
            if location["key"] == key:
                return location
        return None


def challenge_of(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).decode("ascii").rstrip("=")


class Handler(BaseHTTPRequestHandler):
    server_version = "FakeAccount/1"

    def log_message(self, *args):
        pass

    # --- plumbing ---

    def answer(self, status, body, content_type="application/json; charset=utf-8"):
        data = body if isinstance(body, bytes) else (
            body.encode("utf-8") if isinstance(body, str) else json.dumps(body).encode("utf-8"))
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def json_body(self, raw):
        try:
            value = json.loads(raw.decode("utf-8")) if raw else {}
            return value if isinstance(value, dict) else {}
        except ValueError:
            return {}

    def authorized(self, state):
        return self.headers.get("Authorization") == "Bearer " + state.data["token"]

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def handle_any(self, method):
        state = self.server.state
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        query = dict(urllib.parse.parse_qsl(url.query))
        raw = self.read_body()
        with state.lock:
            if not path.startswith("/__fake/"):
                state.requests.append({
                    "method": method,
                    "path": path,
                    "query": query,
                    "authorization": self.headers.get("Authorization"),
                    "body": raw.decode("utf-8", "replace"),
                })
            refusal = state.data.get("refuse", {}).get(path)
            if refusal is not None:
                return self.answer(refusal.get("status", 400),
                                   {"message": refusal.get("message", "Refused")})
            return self.route(state, method, path, query, raw)

    # --- routes ---

    def route(self, state, method, path, query, raw):
        body = self.json_body(raw)
        parts = path.strip("/").split("/")
        if path == "/__fake/requests":
            return self.answer(200, state.requests)
        if path == "/__fake/state" and method == "POST":
            state.data.update(body)
            return self.answer(200, {})
        if path == "/__fake/revoke" and method == "POST":
            state.data["token"] = state.data["token"] + "-next"
            return self.answer(200, {})
        if path == "/app-login" and method == "GET":
            return self.login_page(state, query.get("challenge", ""))
        if path == "/app-login/confirm" and method == "POST":
            form = dict(urllib.parse.parse_qsl(raw.decode("utf-8")))
            challenge = form.get("challenge") or body.get("challenge", "")
            state.challenges[challenge] = True
            return self.answer(200, "<p>Signed in. Go back to the application.</p>",
                               "text/html; charset=utf-8")
        if path == "/api/app/auth/poll" and method == "POST":
            return self.poll(state, body)
        if path == "/api/tariffs" and method == "GET":
            return self.answer(200, {"items": state.expand(state.data["tariffs"])})
        if len(parts) == 2 and parts[0] == "sub":
            return self.subscription(state, int(parts[1]))
        if len(parts) == 2 and parts[0] == "pay":
            return self.checkout(state, int(parts[1]), method)
        if path.startswith("/console"):
            return self.answer(200, "<h1>Console</h1>", "text/html; charset=utf-8")
        if not path.startswith("/api/app/"):
            return self.answer(404, {"message": "Not found"})
        if not self.authorized(state):
            return self.answer(401, {"message": "Unauthorized"})
        if path == "/api/app/keys" and method == "GET":
            return self.answer(200, {"items": state.expand(state.data["keys"])})
        if path == "/api/app/locations" and method == "GET":
            return self.answer(200, {"items": state.expand(state.data["locations"])})
        if path == "/api/app/payments" and method == "POST":
            return self.create_payment(state, body)
        if len(parts) == 4 and parts[2] == "payments" and method == "GET":
            return self.payment_status(state, int(parts[3]))
        if path == "/api/app/promocodes" and method == "POST":
            return self.redeem(state, body)
        if len(parts) == 5 and parts[2] == "keys" and parts[4] == "location" and method == "POST":
            return self.change_location(state, int(parts[3]), body)
        if path == "/api/app/web-ticket" and method == "POST":
            return self.answer(200, {"url": state.origin + "/console" + str(body.get("path", "/"))
                                     + "?ticket=t-" + state.data["token"]})
        if path == "/api/app/logout" and method == "POST":
            state.data["token"] = state.data["token"] + "-out"
            return self.answer(200, {})
        return self.answer(404, {"message": "Not found"})

    def login_page(self, state, challenge):
        state.challenges.setdefault(challenge, False)
        page = ("<!doctype html><title>Sign in</title><h1>Sign in to Dovo VUR</h1>"
                "<form method='post' action='/app-login/confirm'>"
                "<input type='hidden' name='challenge' value='%s'>"
                "<button type='submit'>Confirm sign-in</button></form>") % html.escape(challenge)
        return self.answer(200, page, "text/html; charset=utf-8")

    def poll(self, state, body):
        verifier = body.get("verifier")
        if not isinstance(verifier, str) or not verifier:
            return self.answer(400, {"message": "No verifier"})
        if not state.challenges.get(challenge_of(verifier)):
            return self.answer(200, {"pending": True})
        del state.challenges[challenge_of(verifier)]
        return self.answer(200, {"token": state.data["token"], "user": state.data["user"]})

    def subscription(self, state, key_id):
        # Ids of no key serve too: a subscription someone added by hand.
        key = state.key(key_id) or {"location": "Manual"}
        name = urllib.parse.quote("%s %d" % (key.get("location") or "Key", key_id))
        links = "\n".join(
            "trojan://secret-%d-%d@127.0.0.1:%d?security=tls&sni=s%d.example#%s-%d"
            % (key_id, i, 20000 + key_id * 10 + i, i, name, i) for i in (1, 2))
        return self.answer(200, links, "text/plain; charset=utf-8")

    def checkout(self, state, order_id, method):
        order = state.orders.get(order_id)
        if order is None:
            return self.answer(404, "<p>No such order</p>", "text/html; charset=utf-8")
        if method == "POST":
            order["paidNow"] = True
            return self.answer(200, "<p>Paid. Go back to the application.</p>",
                               "text/html; charset=utf-8")
        page = ("<!doctype html><title>Checkout</title><h1>Order %d</h1>"
                "<form method='post'><button type='submit'>Pay</button></form>") % order_id
        return self.answer(200, page, "text/html; charset=utf-8")

    def create_payment(self, state, body):
        if body.get("planId") not in [t["id"] for t in state.data["tariffs"]]:
            return self.answer(400, {"message": "Unknown plan"})
        state.next_order += 1
        order_id = state.next_order
        state.orders[order_id] = {"body": body, "polls": 0, "paid": False}
        return self.answer(200, {"orderId": order_id,
                                 "url": "%s/pay/%d?secret=pay-%d" % (state.origin, order_id,
                                                                      order_id)})

    def payment_status(self, state, order_id):
        order = state.orders.get(order_id)
        if order is None:
            return self.answer(404, {"message": "No such order"})
        order["polls"] += 1
        after = state.data.get("paidAfterPolls", 2)
        if not order["paid"] and (order.get("paidNow") or (0 <= after <= order["polls"])):
            order["paid"] = True
            body = order["body"]
            days = next((t["days"] for t in state.data["tariffs"]
                         if t["id"] == body.get("planId")), 30)
            if body.get("mode") == "extend" and state.key(body.get("keyId")):
                state.key(body["keyId"])["expiryAt"] = ISO_LATER
            else:
                state.add_key(body.get("location"), days)
        return self.answer(200, {"status": "paid" if order["paid"] else "pending"})

    def redeem(self, state, body):
        code = body.get("code")
        promo = state.data["promoCodes"].get(code)
        if promo is None:
            return self.answer(400, {"message": ["Promo code not found",
                                                 "Check the spelling and try again"]})
        if code in state.used_promos:
            return self.answer(409, {"message": "This promo code was already used"})
        state.used_promos.add(code)
        return self.answer(200, {"keyId": state.add_key(body.get("location"), promo["days"])})

    def change_location(self, state, key_id, body):
        key = state.key(key_id)
        location = state.location(body.get("location"))
        if key is None or location is None or not location.get("switchable"):
            return self.answer(400, {"message": "This country is not available for the key"})
        key["location"] = location.get("label", "")
        key["country"] = location.get("country", "")
        key["locationKey"] = location["key"]
        return self.answer(200, {})


def end_with_parent():
    parent = os.getppid()
    try:  # PR_SET_PDEATHSIG: the kernel sends SIGTERM when the parent ends
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)
    except (OSError, AttributeError):
        pass

    def watch():
        while True:
            threading.Event().wait(0.5)
            if os.getppid() != parent:
                os._exit(0)
    threading.Thread(target=watch, daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--state", help="JSON file merged into the default state")
    args = parser.parse_args()
    script = {}
    if args.state:
        with open(args.state, encoding="utf-8") as f:
            script = json.load(f)

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    port = server.server_address[1]
    server.state = State("http://127.0.0.1:%d" % port, script)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    end_with_parent()
    print(port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
