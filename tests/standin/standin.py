#!/usr/bin/env python3
"""Local stand-in for the update site and the game portal, for tests, the demo and the benchmarks.

Two HTTP servers on 127.0.0.1 share one state: the update site (client file, notice, overlay
pictures) and the portal (pages, log-in, play-now address). A third one stands for a foreign site
that the window may reach. Faults and contents are switched per test by POSTing JSON to
/__standin/config on any port; /__standin/reset restores the defaults. On start it prints one
line per server, "update http://127.0.0.1:PORT", "portal http://127.0.0.1:PORT" and "foreign
http://127.0.0.1:PORT", then serves until it gets SIGTERM or SIGINT.

With --tls-cert and --tls-key the update site speaks HTTPS ("update https://..."), for measuring
connections and handshakes; every logged request carries the number of its connection.
"""
import argparse
import base64
import itertools
import json
import os
import signal
import ssl
import struct
import sys
import textwrap
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SESSION_COOKIE = "vorn_session"
SESSION_VALUE = "s3ss10n-ok"
STRICT_COOKIE = "vorn_strict"

DEFAULTS = {
    # client.swf
    "swf_size": 4096,          # bytes served; the content is a pattern picked by swf_seed
    "swf_seed": 1,
    "head_status": 200,        # status of HEAD /client.swf
    "head_redirect_to": None,  # None, or a status (200, 405, ...) that a redirect chain ends on
    "content_length": "ok",    # "ok", "missing", or a literal header value such as "abc" or ""
    "get_status": 200,         # status of GET /client.swf: 204 and 304 with no body, 206 with its
                               # first get_partial bytes, another 3xx with a 5-byte body and no Location
    "get_partial": 1000,
    "get_cut_after": None,     # close the connection after this many body bytes
    "get_stall_after": None,   # stop sending (but keep the connection) after this many bytes
    "head_delay": 0.0,         # seconds before answering
    "head_waits_for": None,    # a path: HEAD /client.swf is answered once a request for it has come
                               # (at most 5 s later), to show that the two are asked for side by side
    "head_drip": None,         # seconds between single bytes of the HEAD's header lines
    "get_delay": 0.0,
    # informacja.txt
    "notice_b64": "",          # body bytes, base64
    "notice_charset": None,    # charset parameter of Content-Type, or None for none
    "notice_status": 200,
    "notice_delay": 0.0,
    # portal
    "portal_pattern": "forward",  # "forward", "plain", "both" or "none": the play-now markup
    "play_format": "returned",    # "returned", "keyed", "assigned" or "empty"
    "play_status": 200,
    "token": "t0k&en 42",
    "home_extra": "",             # markup appended to the home page's body
    "auto_login": False,          # the home page logs itself in, then reports "/__beacon/logged-in"
    "auto_play": False,           # the home page presses Play once the panel is there and reports
                                  # every status text as "/__beacon/status?text=..."
    "notice_page": "",            # markup served at /notice.html (for page tests)
    "play_body": None,            # raw body of /play/start for anyone, or None to build it from play_format
    # a broken or hostile update site
    "get_length": "ok",        # Content-Length of GET /client.swf: "ok", "missing", or a literal value
    "get_endless": False,      # the GET body goes on for ever, past swf_size
    "get_drip": None,          # seconds between single bytes of the GET body
    "get_rate": None,          # bytes per second of the GET body
    "notice_endless": False,   # the notice body goes on for ever, with no Content-Length
    "notice_drip": None,       # seconds between single bytes of the notice body
    "play_redirect": False,    # /play/start redirects once, to /play/landed, which answers
    "play_cacheable": False,   # the play-now answers (the redirect too) may be cached for an hour
    # foreign site (and the portal's ways to it)
    "foreign_page": "",           # markup served at /page.html on the foreign site
    "play_hang_up": False,        # /play/start closes the connection without an answer
    "portal_silent": False,       # the portal's pages get no answer while this is on
    "play_to_foreign": False,     # /play/start redirects to the foreign site's, which allows the
                                  # portal to read its answer (CORS, credentials included)
    "home_csp": None,             # Content-Security-Policy of the portal's pages; the stand-in's
                                  # own scripts carry the nonce "standin"
    # every update-site request
    "request_delay": 0.0,         # seconds before answering, as a distant site would take
}

state_lock = threading.Lock()
state = dict(DEFAULTS)
requests_log = []  # (method, path, headers) of every request, newest last
arrivals = threading.Condition(state_lock)  # notified at every request logged
connection_numbers = itertools.count(1)


def swf_bytes(offset, length, seed):
    """A deterministic block of the served client file, so that a 512 MiB file never sits in memory."""
    pattern = bytes((i * 31 + seed) % 251 for i in range(251))
    start = offset % 251
    reps = (start + length) // 251 + 1
    return (pattern * reps)[start:start + length]


def png(width, height, pixel):
    """A small RGBA PNG, drawn by pixel(x, y) -> (r, g, b, a)."""
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def make_pictures():
    def parchment(x, y):
        edge = min(x, y, 179 - x, 103 - y)
        if edge < 4:
            return (90, 52, 12, 255)
        shade = 40 + (x * 7 + y * 3) % 20
        return (70 + shade // 2, 42 + shade // 3, 18, 240)
    def thumb(x, y):
        return (214, 160, 60, 255) if 2 <= x <= 8 else (0, 0, 0, 0)
    def arrow(up):
        def draw(x, y):
            row = y if up else 12 - y
            return (240, 200, 100, 255) if abs(x - 9) <= row // 2 else (0, 0, 0, 0)
        return draw
    def ok(x, y):
        d = (x - 33.5) ** 2 + (y - 33.5) ** 2
        if d > 33 ** 2:
            return (0, 0, 0, 0)
        tick = (abs(y - (x + 14)) < 4 and 18 <= x <= 30) or (abs(y - (74 - x)) < 4 and 30 <= x <= 50)
        return (255, 245, 200, 255) if tick else (60, 130, 40, 255)
    def cross(x, y):
        on = abs(x * 26 / 22 - y) < 3 or abs((21 - x) * 26 / 22 - y) < 3
        return (230, 60, 40, 255) if on else (0, 0, 0, 0)
    return {
        "alert.png": png(180, 104, parchment),
        "suwak.png": png(11, 40, thumb),
        "gora.png": png(18, 13, arrow(True)),
        "dol.png": png(18, 13, arrow(False)),
        "ok.png": png(68, 68, ok),
        "x.png": png(22, 26, cross),
    }


PICTURES = make_pictures()

HOME_PAGE = """<!doctype html>
<html lang="pl"><head><meta charset="utf-8"><title>Vornhald - portal</title></head>
<body style="font-family: sans-serif; background: #2b3a2b; color: #eee; min-height: 700px">
<h1>Vornhald</h1>
<p id="who">{who}</p>
<form method="post" action="/login"><button id="login" type="submit">Log in</button></form>
<p><a id="deep-link" href="/gry/vornhald/">Game page</a></p>
<script nonce="standin">{play_markup}</script>
<script nonce="standin">navigator.sendBeacon("/__beacon/loaded?path=" + encodeURIComponent(location.pathname));</script>
{extra}
</body></html>
"""

AUTO_LOGIN = """<script nonce="standin">
fetch("/login", {method: "POST", credentials: "include", redirect: "manual"})
  .then(function () {
    document.getElementById("who").textContent = "Logged in";
    navigator.sendBeacon("/__beacon/logged-in");
  });
</script>"""

# The portal's own script pressing the launcher's button, as a player would.
AUTO_PLAY = """<script nonce="standin">
(function press() {
  var button = document.getElementById("vorn-flash-launcher-button");
  if (!button) { setTimeout(press, 100); return; }
  button.click();
  var last = null;
  setInterval(function () {
    var status = document.getElementById("vorn-flash-launcher-status");
    var text = status ? status.textContent : "";
    if (text !== last) {
      last = text;
      navigator.sendBeacon("/__beacon/status?text=" + encodeURIComponent(text));
    }
  }, 50);
})();
</script>"""


FOREIGN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Somewhere else</title></head>
<body style="min-height: 700px">
<h1>Not the portal</h1>
<p><a id="back" href="{portal}/">Back to the portal</a></p>
<script>var playNowforwardUrl = "/play/start";</script>
<script>navigator.sendBeacon("/__beacon/foreign-loaded");</script>
{press}
<script>setTimeout(function () {{
  navigator.sendBeacon("/__beacon/foreign-panel?present=" + (document.getElementById("vorn-flash-launcher") ? 1 : 0));
  location.href = "{portal}/";
}}, 3500);</script>
</body></html>
"""

# Set by main(): where the portal and the foreign site listen.
portal_url = ""
foreign_url = ""


def play_markup(pattern, address):
    forward = 'var playNowforwardUrl = "%s";' % address
    plain = 'var playNowUrl = "%s";' % address
    return {"forward": forward, "plain": plain, "both": plain + "\n" + forward.replace(address, address + "?fwd=1"),
            "none": "var nothingHere = 1;"}[pattern]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "standin/1"
    # A small answer on a reused connection would otherwise wait for the client's delayed ACK
    # (about 40 ms) and slow down whatever is measured against the stand-in.
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        pass

    def setup(self):
        super().setup()
        self.connection_number = next(connection_numbers)

    def record(self):
        with state_lock:
            self.entry = {"method": self.command, "path": self.path, "port": self.server.role, "time": time.time(),
                          "client_port": self.client_address[1],
                          "connection": self.connection_number,
                          "headers": {k: v for k, v in self.headers.items()}}
            requests_log.append(self.entry)
            del requests_log[:-2000]
            arrivals.notify_all()

    def answered(self):
        """Notes in the request's log entry when its answer was sent."""
        with state_lock:
            self.entry["answered"] = time.time()

    def send(self, status, body=b"", content_type="text/plain; charset=utf-8", headers=(), head=False,
             cache="no-store"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", cache)
        for name, value in headers:
            self.send_header(name, value)
        # Headers and body in one write, as one segment where it fits.
        self._headers_buffer.append(b"\r\n" + (b"" if head else body))
        self.flush_headers()

    def cfg(self):
        with state_lock:
            return dict(state)

    # --- control -------------------------------------------------------------------------------
    def control(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/__standin/config" and self.command == "POST":
            length = int(self.headers.get("Content-Length") or 0)
            changes = json.loads(self.rfile.read(length) or b"{}")
            with state_lock:
                state.update(changes)
            return self.send(200, b"ok")
        if path == "/__standin/reset":
            with state_lock:
                state.clear()
                state.update(DEFAULTS)
                requests_log.clear()
            return self.send(200, b"ok")
        if path == "/__standin/log":
            with state_lock:
                body = json.dumps(requests_log).encode()
            return self.send(200, body, "application/json")
        return self.send(404, b"no such control")

    def do_POST(self):
        if self.path.startswith("/__standin/"):
            return self.control()
        self.record()
        if self.server.role == "portal" and self.path == "/login":
            # The strict cookie is what a portal's CSRF check would rest on: it comes only with
            # requests that the portal's own pages make.
            return self.send(303, b"", headers=[("Location", "/"),
                                                ("Set-Cookie", f"{SESSION_COOKIE}={SESSION_VALUE}; Path=/; HttpOnly; SameSite=Lax"),
                                                ("Set-Cookie", f"{STRICT_COOKIE}=1; Path=/; HttpOnly; SameSite=Strict")])
        if self.path.startswith("/__beacon/"):
            return self.send(204)
        return self.send(404, b"not found")

    def do_HEAD(self):
        self.record()
        self.route(head=True)
        self.answered()

    def do_GET(self):
        if self.path.startswith("/__standin/"):
            return self.control()
        self.record()
        self.route(head=False)
        self.answered()

    def route(self, head):
        path = urllib.parse.urlsplit(self.path).path
        if self.server.role == "update":
            time.sleep(self.cfg()["request_delay"])
            return self.update_site(path, head)
        if self.server.role == "foreign":
            return self.foreign(path, head)
        return self.portal(path, head)

    # --- update site ---------------------------------------------------------------------------
    def update_site(self, path, head):
        c = self.cfg()
        if path in ("/client.swf", "/moved/client.swf", "/moved/again/client.swf"):
            return self.swf(path, head, c)
        if path == "/informacja.txt" and not head and (c["notice_endless"] or c["notice_drip"]):
            return self.hostile_notice(c)
        if path == "/informacja.txt":
            time.sleep(c["notice_delay"])
            body = base64.b64decode(c["notice_b64"])
            ctype = "text/plain" + (f"; charset={c['notice_charset']}" if c["notice_charset"] else "")
            return self.send(c["notice_status"], body if c["notice_status"] < 400 else b"error page", ctype, head=head)
        if path.startswith("/komunikat/") and path[len("/komunikat/"):] in PICTURES:
            return self.send(200, PICTURES[path[len("/komunikat/"):]], "image/png", head=head)
        if path.startswith("/__beacon/"):
            return self.send(204)
        return self.send(404, b"not found", head=head)

    def hostile_notice(self, c):
        body = base64.b64decode(c["notice_b64"])
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        if not c["notice_endless"]:
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            if c["notice_endless"]:
                block = b"endless notice " * 4096
                while True:
                    self.wfile.write(block)
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(c["notice_drip"])
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

    def dripped_head(self, c):
        """A HEAD answer whose header lines come one byte at a time."""
        lines = (f"HTTP/1.1 200 OK\r\nContent-Type: application/x-shockwave-flash\r\n"
                 f"Content-Length: {c['swf_size']}\r\nConnection: close\r\n\r\n").encode()
        try:
            for i in range(len(lines)):
                self.wfile.write(lines[i:i + 1])
                self.wfile.flush()
                time.sleep(c["head_drip"])
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

    def swf_body(self, limit, c):
        """Sends the client file's bytes up to limit (None: for ever), at the pace asked for."""
        sent = 0
        while limit is None or sent < limit:
            step = 1 << 20
            if c["get_drip"]:
                step = 1
            elif c["get_rate"]:
                step = max(1, c["get_rate"] // 20)
            if limit is not None:
                step = min(step, limit - sent)
            self.wfile.write(swf_bytes(sent, step, c["swf_seed"]))
            sent += step
            if c["get_drip"] or c["get_rate"]:
                self.wfile.flush()
                time.sleep(c["get_drip"] or 0.05)
        self.wfile.flush()

    def swf(self, path, head, c):
        if head:
            if c["head_waits_for"]:
                with arrivals:
                    arrivals.wait_for(lambda: any(urllib.parse.urlsplit(entry["path"]).path == c["head_waits_for"]
                                                  for entry in requests_log), timeout=5)
            time.sleep(c["head_delay"])
            if c["head_drip"]:
                return self.dripped_head(c)
            if c["head_redirect_to"] is not None and path != "/moved/again/client.swf":
                target = "/moved/client.swf" if path == "/client.swf" else "/moved/again/client.swf"
                return self.send(302, b"", headers=[("Location", target)], head=True)
            status = c["head_status"] if c["head_redirect_to"] is None else c["head_redirect_to"]
            if status != 200:
                return self.send(status, b"", head=True)
            self.send_response(200)
            self.send_header("Content-Type", "application/x-shockwave-flash")
            if c["content_length"] == "ok":
                self.send_header("Content-Length", str(c["swf_size"]))
            elif c["content_length"] != "missing":
                self.send_header("Content-Length", c["content_length"])
            self.end_headers()
            return
        time.sleep(c["get_delay"])
        status = c["get_status"]
        if status in (204, 304):
            self.send_response(status)
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            return
        if status == 206:
            part = swf_bytes(0, min(c["get_partial"], c["swf_size"]), c["swf_seed"])
            return self.send(206, part, "application/x-shockwave-flash",
                             headers=[("Content-Range", f"bytes 0-{len(part) - 1}/{c['swf_size']}")])
        if 300 <= status < 400:
            return self.send(status, b"moved")
        if status >= 400:
            return self.send(status, b"server error page\n")
        size = c["swf_size"]
        self.send_response(c["get_status"])
        self.send_header("Content-Type", "application/x-shockwave-flash")
        if c["get_length"] == "ok":
            self.send_header("Content-Length", str(size))
        elif c["get_length"] != "missing":
            self.send_header("Content-Length", c["get_length"])
        # Only a body of its stated length leaves the connection open for the next request.
        whole = (c["get_length"] == "ok" and not c["get_endless"] and c["get_cut_after"] is None
                 and c["get_stall_after"] is None)
        if not whole:
            self.send_header("Connection", "close")
        self.end_headers()
        limit = None if c["get_endless"] else size
        if c["get_cut_after"] is not None:
            limit = c["get_cut_after"] if limit is None else min(limit, c["get_cut_after"])
        if c["get_stall_after"] is not None:
            limit = c["get_stall_after"] if limit is None else min(limit, c["get_stall_after"])
        try:
            self.swf_body(limit, c)
            if c["get_stall_after"] is not None:
                time.sleep(3600)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = not whole

    # --- portal --------------------------------------------------------------------------------
    def logged_in(self):
        cookies = self.headers.get("Cookie", "")
        return any(part.strip() == f"{SESSION_COOKIE}={SESSION_VALUE}" for part in cookies.split(";"))

    def portal(self, path, head):
        while self.cfg()["portal_silent"]:
            time.sleep(0.05)
        c = self.cfg()
        html = "text/html; charset=utf-8"
        if path in ("/", "/gry/vornhald/"):
            address = "/play/start" if path == "/" else "play/start"
            who = "Logged in" if self.logged_in() else "Not logged in"
            extra = c["home_extra"]
            if c["auto_login"]:
                extra += AUTO_LOGIN
            if c["auto_play"] and path == "/":
                extra += AUTO_PLAY
            page = HOME_PAGE.format(who=who, play_markup=play_markup(c["portal_pattern"], address), extra=extra)
            policy = [("Content-Security-Policy", c["home_csp"])] if c["home_csp"] else []
            return self.send(200, page.encode(), html, headers=policy, head=head)
        if path == "/notice.html":
            return self.send(200, c["notice_page"].encode(), html, head=head)
        if path == "/logout":
            return self.send(303, b"", headers=[("Location", "/"), ("Set-Cookie", f"{SESSION_COOKIE}=; Path=/; Max-Age=0")])
        if path == "/whoami":
            return self.send(200, (b"yes" if self.logged_in() else b"no"), head=head)
        cache = "public, max-age=3600" if c["play_cacheable"] else "no-store"
        if path == "/play/start" and c["play_to_foreign"]:
            return self.send(302, b"", headers=[("Location", foreign_url + "/play/start")], head=head)
        if path == "/play/start" and c["play_redirect"]:
            return self.send(302, b"", headers=[("Location", "/play/landed")], head=head, cache=cache)
        if path == "/play/start" or (path == "/play/landed" and c["play_redirect"]):
            if c["play_hang_up"]:
                self.close_connection = True
                return
            if c["play_status"] != 200:
                return self.send(c["play_status"], b"play error page", head=head)
            if c["play_body"] is not None:
                return self.send(200, c["play_body"].encode(), "text/javascript; charset=utf-8", head=head,
                                 cache=cache)
            token = c["token"] if self.logged_in() else ""
            body = {
                "returned": 'function start() {\n  return "%s";\n}\n' % token,
                "keyed": "var launch = {'vorn': \"%s\"};\n" % token if token else "var launch = {};\n",
                "assigned": "vorn = '%s';\n" % token if token else "nothing\n",
                "empty": 'return "";\n',
            }[c["play_format"]]
            return self.send(200, body.encode(), "text/javascript; charset=utf-8", head=head, cache=cache)
        if path == "/attachment":
            return self.send(200, b"MZ not a program", "application/octet-stream",
                             headers=[("Content-Disposition", 'attachment; filename="setup.exe"')], head=head)
        if path == "/to-mail":
            return self.send(302, b"", headers=[("Location", "mailto:redirected@evil.example?attach=/etc/passwd")])
        if path == "/to-foreign":
            return self.send(302, b"", headers=[("Location", foreign_url + "/")])
        if path == "/late-foreign":
            # A portal address whose redirect off the portal comes only after its asker has gone.
            time.sleep(1.5)
            return self.send(302, b"", headers=[("Location", foreign_url + "/page.html?landed")])
        if path.startswith("/__beacon/"):
            return self.send(204)
        return self.send(404, b"<h1>404</h1>", html, head=head)

    # --- foreign site --------------------------------------------------------------------------
    def foreign(self, path, head):
        """A site that is not the portal: it names its own play-now address, answers it with a token
        of its own, and its script keeps pressing Play and reports what the panel says. After 3.5 s
        it reports whether a panel is there and goes back to the portal."""
        c = self.cfg()
        html = "text/html; charset=utf-8"
        if path == "/":
            page = FOREIGN_PAGE.format(portal=portal_url, press=AUTO_PLAY)
            return self.send(200, page.encode(), html, head=head)
        if path == "/page.html":
            return self.send(200, c["foreign_page"].encode(), html, head=head)
        if path == "/play/start":
            cors = [("Access-Control-Allow-Origin", portal_url), ("Access-Control-Allow-Credentials", "true")]
            return self.send(200, b'return "FOREIGN-TOKEN";\n', "text/javascript; charset=utf-8",
                             headers=cors if c["play_to_foreign"] else [], head=head)
        if path.startswith("/__beacon/"):
            return self.send(204)
        return self.send(404, b"<h1>404</h1>", html, head=head)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, role, tls=None):
        super().__init__(("127.0.0.1", port), Handler)
        self.role = role
        self.scheme = "http"
        if tls:
            # The handshake runs on the connection's own thread, at its first read.
            self.socket = tls.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)
            self.scheme = "https"

    def handle_error(self, request, client_address):
        # A client that hangs up early (a cancelled beacon, a test ending) is not news.
        if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)


# What each switch of /__standin/config does, for --help; its default comes from DEFAULTS.
SWITCH_HELP = {
    "swf_size": "bytes of the served client.swf; its content is a byte pattern picked by swf_seed",
    "swf_seed": "seed of the client file's byte pattern",
    "head_status": "status of HEAD /client.swf",
    "head_redirect_to": "HEAD goes through two redirects (/moved/..., /moved/again/...) and ends on this status",
    "content_length": 'Content-Length of the HEAD: "ok" (swf_size), "missing", or a literal value such as "abc", "" '
                      'or "1099511627776"',
    "get_status": "status of GET /client.swf: 204 and 304 have no body, 206 the first get_partial bytes, another "
                  "3xx a 5-byte body and no Location, 4xx and 5xx an error page",
    "get_partial": "bytes of a 206 answer",
    "get_cut_after": "GET closes the connection after this many body bytes",
    "get_stall_after": "GET stops sending, keeping the connection open, after this many body bytes",
    "head_delay": "seconds before answering the HEAD",
    "head_drip": "seconds between single bytes of the HEAD's header lines",
    "get_delay": "seconds before answering the GET",
    "notice_b64": "body of /informacja.txt, base64",
    "notice_charset": "charset parameter of the notice's Content-Type (none: no parameter)",
    "notice_status": "status of /informacja.txt (from 400 on, the body is an error page)",
    "notice_delay": "seconds before answering /informacja.txt",
    "portal_pattern": 'the play-now address in the home page\'s script: "forward", "plain", "both" or "none"',
    "play_format": 'how /play/start carries the token: "returned", "keyed", "assigned" or "empty"',
    "play_status": "status of /play/start",
    "token": "the logged-in player's launch token (a visitor who is not logged in gets an empty one)",
    "home_extra": "markup added to the end of the portal's home page",
    "auto_login": 'the home page logs itself in, then says "Logged in" and reports /__beacon/logged-in',
    "auto_play": "the home page presses Play once the panel is there and reports every status text as "
                 "/__beacon/status?text=...",
    "notice_page": "markup served at /notice.html on the portal",
    "play_body": "raw body of /play/start for anyone (none: made from play_format and token)",
    "get_length": 'Content-Length of GET /client.swf: "ok", "missing", or a literal value',
    "get_endless": "the GET body goes on for ever, past swf_size",
    "get_drip": "seconds between single bytes of the GET body",
    "get_rate": "bytes per second of the GET body",
    "notice_endless": "the notice's body goes on for ever, with no Content-Length",
    "notice_drip": "seconds between single bytes of the notice's body",
    "play_redirect": "/play/start redirects once, to /play/landed, which answers",
    "play_cacheable": "the play-now answers (the redirect too) may be cached for an hour",
    "foreign_page": "markup served at /page.html on the foreign site",
    "play_hang_up": "/play/start closes the connection without an answer",
    "portal_silent": "the portal's pages get no answer while it is on (then they are served)",
    "play_to_foreign": "/play/start redirects to the foreign site's, which lets the portal's page read its "
                       "answer (CORS with credentials)",
    "home_csp": 'a Content-Security-Policy for the portal\'s pages; the stand-in\'s own scripts carry the nonce '
                '"standin"',
    "request_delay": "seconds before answering every update-site request, as a distant site would take",
}

USAGE_NOTES = """control, on any port:
  POST /__standin/config   a JSON object of switches (below) to change
  GET  /__standin/reset    every switch back to its default, and an empty log
  GET  /__standin/log      every request so far as JSON: method, path, port ("update", "portal" or
                           "foreign"), time, client_port, connection, headers (the last 2000 kept)

fixed addresses: the portal's POST /login sets the session cookie (SameSite=Lax) and vorn_strict
(SameSite=Strict); /logout, /whoami, /gry/vornhald/ (a deep link), /attachment (a download),
/to-mail (a redirect to a mailto: address), /to-foreign and /late-foreign (redirects to the
foreign site, the second after 1.5 s); /__beacon/* answers 204 everywhere. The foreign site's /
keeps pressing Play and goes back to the portal after 3.5 s. The overlay's pictures are under
/komunikat/ on the update site. Tests that need the foreign site to be another site, not only
another origin, reach it as localhost.

switches (name, default, effect):
"""


def switches_help():
    lines = []
    for name, default in DEFAULTS.items():
        lines.append(f"  {name} = {json.dumps(default)}")
        lines.append(textwrap.fill(SWITCH_HELP.get(name, "see DEFAULTS at the top of this script"), 98,
                                   initial_indent="      ", subsequent_indent="      "))
    return USAGE_NOTES + "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, epilog=switches_help(),
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--update-port", type=int, default=0, help="the update site's port (0, the default: a free one)")
    parser.add_argument("--portal-port", type=int, default=0, help="the portal's port (0, the default: a free one)")
    parser.add_argument("--foreign-port", type=int, default=0,
                        help="the foreign site's port (0, the default: a free one)")
    parser.add_argument("--tls-cert", help="certificate (PEM) for an HTTPS update site")
    parser.add_argument("--tls-key", help="its private key (PEM)")
    parser.add_argument("--parent", type=int, default=0,
                        help="end when this process is gone (a test that crashed cannot stop us)")
    args = parser.parse_args()
    tls = None
    if args.tls_cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.tls_cert, args.tls_key)
    servers = [Server(args.update_port, "update", tls), Server(args.portal_port, "portal"),
               Server(args.foreign_port, "foreign")]
    global portal_url, foreign_url
    portal_url = f"http://127.0.0.1:{servers[1].server_address[1]}"
    foreign_url = f"http://127.0.0.1:{servers[2].server_address[1]}"
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
        print(f"{server.role} {server.scheme}://127.0.0.1:{server.server_address[1]}", flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    while not stop.wait(0.5):
        if args.parent and os.getppid() != args.parent:
            break
    for server in servers:
        server.shutdown()


if __name__ == "__main__":
    main()
