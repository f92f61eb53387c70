#!/usr/bin/env python3
"""Start on a distant network: the launcher against Debian's chromium (--app), both over TLS to a
portal and, for the launcher, an update site that each answer DELAY_MS (150) late per request, as
far servers would; then the same with no delay (both sites on loopback). Each run has a fresh
profile, the GPU setting is the same for both (the engine's default), rounds are shuffled after a
warm-up, and every ratio is worked out per pair within a round.

The portal is the stand-in's behind a small TLS front of this script's own, which holds every
request DELAY_MS before passing it on. The client file is up to date and there is a notice, so a
launcher start asks the update site for the HEAD of the client file and for the notice. Both
programs trust the throw-away certificate through an NSS database in the fresh home (certutil,
from libnss3-tools), the launcher's update requests through VORN_UPDATE_CA_FILE.

Printed: process start to the portal page's load event (the page reports
performance.timeOrigin + performance.now() from its load handler) and to the panel's first paint
(the first animation frame after the panel is in the page, plus a task, as the page reports it).
chromium gets the same page script with the same notice two seconds after the load, as the
launcher injects it. For the launcher also its segments, from its own console lines and the
sites' logs.

Without BUILD_DIR the script configures and builds such a launcher in build-distant. PEER=DIR runs
a second build in the same rounds (one configured with the same cache values: sites, certificate).

Usage: [PEER=DIR] bench/distant_start.py [BUILD_DIR]   (ROUNDS=7, DELAY_MS=150, UPDATE_DELAY_MS=DELAY_MS)"""
import contextlib
import http.client
import http.server
import os
import shutil
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

ROUNDS = int(os.environ.get("ROUNDS", "7"))
DELAY = float(os.environ.get("DELAY_MS", "150")) / 1000
# A far update site's connection, TLS and request are several round trips; the stand-in adds its
# delay only once the connection is up, so this one may be set apart (the delayed rounds only).
UPDATE_DELAY = float(os.environ.get("UPDATE_DELAY_MS", os.environ.get("DELAY_MS", "150"))) / 1000
REPORTS = """<script>
addEventListener("load", function () {
  navigator.sendBeacon("/__beacon/load-event?at=" + (performance.timeOrigin + performance.now()));
});
var watching = setInterval(function () {
  if (!document.getElementById("vorn-flash-launcher")) return;
  clearInterval(watching);
  requestAnimationFrame(function () {
    setTimeout(function () {
      navigator.sendBeacon("/__beacon/panel-paint?at=" + (performance.timeOrigin + performance.now()));
    }, 0);
  });
}, 10);
</script>"""
HOP_BY_HOP = {"connection", "keep-alive", "transfer-encoding", "te", "trailer", "upgrade", "proxy-connection"}


class Front:
    """TLS in front of the stand-in's plain portal; every request waits `delay` first."""

    def __init__(self, port, backend_port, cert, key):
        self.delay = 0.0
        self.first_request = None  # when the home page was first asked for, before the delay
        front = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def relay(self):
                if self.path == "/" and front.first_request is None:
                    front.first_request = time.time()
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                time.sleep(front.delay)
                backend = http.client.HTTPConnection("127.0.0.1", backend_port, timeout=30)
                headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_BY_HOP}
                backend.request(self.command, self.path, body=body or None, headers=headers)
                answer = backend.getresponse()
                data = answer.read()
                self.send_response_only(answer.status, answer.reason)
                for name, value in answer.getheaders():
                    if name.lower() not in HOP_BY_HOP and name.lower() != "content-length":
                        self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(data)
                backend.close()

            do_GET = do_POST = do_HEAD = relay

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def nss_database(folder, cert):
    """A home's NSS database that trusts the certificate, made once and copied into each home."""
    database = os.path.join(folder, ".pki", "nssdb")
    os.makedirs(database)
    subprocess.run(["certutil", "-N", "-d", "sql:" + database, "--empty-password"], check=True)
    subprocess.run(["certutil", "-A", "-d", "sql:" + database, "-n", "bench", "-t", "C,,", "-i", cert], check=True)
    return os.path.join(folder, ".pki")


def main():
    if shutil.which("certutil") is None:
        sys.exit("needs certutil (Debian's libnss3-tools; scripts/setup --tests installs it)")
    build = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(benchlib.ROOT, "build-distant")
    if len(sys.argv) <= 1:
        benchlib.configure_tls_build(build, portal_scheme="https")
    site, portal = benchlib.cache_value(build, "VORN_UPDATE_SITE"), benchlib.cache_value(build, "VORN_GAME_URL")
    if not site.startswith("https://") or not portal.startswith("https://"):
        sys.exit("the build must be pointed at https sites (see bench/distant_start.py)")
    update_port = int(site.rsplit(":", 1)[1])
    portal_port = int(portal.rstrip("/").rsplit(":", 1)[1])
    cert, key = benchlib.make_certificate(os.path.join(build, "tls"))
    backend = free_port()
    with contextlib.ExitStack() as stack:
        standin = stack.enter_context(benchlib.StandIn(ports=(update_port, backend),
                                                       extra=["--tls-cert", cert, "--tls-key", key]))
        front = Front(portal_port, backend, cert, key)
        stack.callback(front.stop)
        scratch = stack.enter_context(benchlib.scratch("vorn-distant-"))
        display = stack.enter_context(benchlib.xvfb(250))
        template = os.path.join(scratch, "template")
        nss_database(template, cert)
        app = os.path.join(scratch, "app")
        benchlib.launcher_copy(build, app)
        peer = os.environ.get("PEER")
        if peer:
            benchlib.launcher_copy(peer, os.path.join(scratch, "peer"))
        standin.reset()
        tls = ssl.create_default_context(cafile=cert)
        with urllib.request.urlopen(standin.update + "/client.swf", timeout=10, context=tls) as answer:
            with open(os.path.join(app, "client.swf"), "wb") as stored:
                stored.write(answer.read())
        if peer:
            shutil.copy(os.path.join(app, "client.swf"), os.path.join(scratch, "peer"))
        news = {"title": "Game Update", "content": "Nastepna aktualizacja w piatek."}
        late_script = ("<script>addEventListener('load', function () { setTimeout(function () {"
                       + benchlib.page_script(build, news).replace("</script", "<\\/script") + "}, 2000); });</script>")
        homes = benchlib.Homes(scratch, display, template)

        def measure(command, env, cwd, extra, delay):
            standin.reset(home_extra=REPORTS + extra, request_delay=UPDATE_DELAY if delay else 0.0,
                          notice_b64=benchlib.NOTICE)
            front.delay = delay
            front.first_request = None
            process, start, lines = benchlib.start_timed(command, env, cwd)
            try:
                deadline = start + 60
                while True:
                    found = {}
                    for entry in standin.log():
                        for name in ("load-event", "panel-paint"):
                            if entry["path"].startswith(f"/__beacon/{name}?at="):
                                found[name] = float(entry["path"].split("=", 1)[1]) / 1000
                        if entry["port"] == "update" and "update" not in found:
                            found["update"] = entry["time"]
                    if "panel-paint" in found:
                        break
                    if time.time() > deadline:
                        raise RuntimeError(f"{command[0]} never drew the panel")
                    time.sleep(0.05)
            finally:
                benchlib.stop_group(process)
            stages = lines.get(b"[VORN] Starting WebView...")
            return {"load": found["load-event"] - start, "paint": found["panel-paint"] - start,
                    "to_portal": front.first_request - start, "to_update": found.get("update", start) - start,
                    "stages": (stages - start) if stages else None}

        contenders = {}
        for delay in (DELAY, 0.0):
            def launcher(delay=delay):
                _, env = homes.fresh()
                return measure([os.path.join(app, "vorn-launcher")], env, app, "", delay)

            def chromium(delay=delay):
                home, env = homes.fresh()
                return measure(benchlib.chromium_command(home, portal), env, home, late_script, delay)

            def peer_launcher(delay=delay):
                _, env = homes.fresh()
                folder = os.path.join(scratch, "peer")
                return measure([os.path.join(folder, "vorn-launcher")], env, folder, "", delay)

            tag = f"@{int(delay * 1000)}ms"
            contenders["launcher" + tag] = launcher
            contenders["chromium" + tag] = chromium
            if peer:
                contenders["peer" + tag] = peer_launcher
        print(f"distant start over TLS, portal {DELAY * 1000:.0f} ms and update site {UPDATE_DELAY * 1000:.0f} ms "
              f"per request, {ROUNDS} rounds after one warm-up; build {build}; "
              f"at start: {benchlib.load_note()}")
        results = benchlib.run_rounds(contenders, ROUNDS)
        print(f"at end: {benchlib.load_note()}")

        def ms(rows, key):
            return benchlib.spread([r[key] * 1000 for r in rows], " ms", 0)

        for delay in (DELAY, 0.0):
            tag = f"@{int(delay * 1000)}ms"
            mine, theirs = results["launcher" + tag], results["chromium" + tag]
            print(f"{int(delay * 1000)} ms per request:")
            print(f"  launcher: first update request {ms(mine, 'to_update')}, portal's first request "
                  f"{ms(mine, 'to_portal')}, \"Starting WebView...\" {ms(mine, 'stages')}, "
                  f"load event {ms(mine, 'load')}, panel painted {ms(mine, 'paint')}")
            print(f"  chromium --app: portal's first request {ms(theirs, 'to_portal')}, load event "
                  f"{ms(theirs, 'load')}, panel painted {ms(theirs, 'paint')}")
            for key, name in (("load", "load event"), ("paint", "panel painted")):
                ratio = benchlib.ratios([r[key] for r in mine], [r[key] for r in theirs])
                print(f"  launcher / chromium, to the {name}: {benchlib.spread(ratio, 'x')}")
            if peer:
                other = results["peer" + tag]
                print(f"  peer ({peer}): portal's first request {ms(other, 'to_portal')}, \"Starting WebView...\" "
                      f"{ms(other, 'stages')}, load event {ms(other, 'load')}, panel painted {ms(other, 'paint')}")
                for key, name in (("load", "load event"), ("paint", "panel painted")):
                    ratio = benchlib.ratios([r[key] for r in other], [r[key] for r in theirs])
                    print(f"  peer / chromium, to the {name}: {benchlib.spread(ratio, 'x')}")
                ratio = benchlib.ratios([r["load"] for r in mine], [r["load"] for r in other])
                print(f"  launcher / peer, to the load event: {benchlib.spread(ratio, 'x')}")


if __name__ == "__main__":
    main()
