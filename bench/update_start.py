#!/usr/bin/env python3
"""Start over TLS: the launcher against an HTTPS stand-in update site on loopback that waits
DELAY_MS (150) before answering each request, as a distant site would, and against the same site
with no delay. The client file is up to date, so a start asks the site for the HEAD of client.swf
and for the notice (empty here, so that the window fetches nothing from the site).

Printed per launcher build: the connections (TLS handshakes) and requests that one start makes to
the update site, and the time from the process start to its "Starting WebView..." line (read as it
arrives) and to the portal page's own load event (reported by the page, as in window_start.py).
Given a second build, that one runs in the same rounds, in a shuffled order, and the ratios are
worked out per pair.

The certificate is a throw-away one made here with openssl, in BUILD_DIR/tls; only a build whose
VORN_UPDATE_CA_FILE names it trusts it. Without arguments the script configures and builds such a
launcher in build-tls.

Usage: bench/update_start.py [BUILD_DIR [PEER_BUILD_DIR]]   (ROUNDS=7, DELAY_MS=150)"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

ROUNDS = int(os.environ.get("ROUNDS", "7"))
DELAY = float(os.environ.get("DELAY_MS", "150")) / 1000
LOAD_REPORT = """<script>
addEventListener("load", function () {
  navigator.sendBeacon("/__beacon/load-event?at=" + (performance.timeOrigin + performance.now()));
});
</script>"""
SWF_SIZE = 4096


def make_certificate(folder):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    if not os.path.exists(cert):
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    return cert, key


def configure_tls_build(build):
    cert, _ = make_certificate(os.path.join(build, "tls"))
    cached = ["", ""]
    if os.path.exists(os.path.join(build, "CMakeCache.txt")):
        cached = [benchlib.cache_value(build, name).rstrip("/").rsplit(":", 1)[-1]
                  for name in ("VORN_UPDATE_SITE", "VORN_GAME_URL")]
    update_port, portal_port = subprocess.run([sys.executable, os.path.join(benchlib.ROOT, "scripts/ports"), *cached],
                                              check=True, capture_output=True, text=True).stdout.split()
    generator = [] if os.path.exists(os.path.join(build, "CMakeCache.txt")) else ["-G", "Ninja"]
    subprocess.run(["cmake", "-S", benchlib.ROOT, "-B", build, *generator, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                    "-DVORN_TESTS=OFF", f"-DVORN_UPDATE_SITE=https://127.0.0.1:{update_port}",
                    f"-DVORN_GAME_URL=http://127.0.0.1:{portal_port}/",
                    f"-DVORN_DEFAULT_BASE_URI=http://127.0.0.1:{portal_port}", f"-DVORN_UPDATE_CA_FILE={cert}"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "vorn-launcher"], check=True, stdout=subprocess.DEVNULL)


def one_start(standin, app, env, delay):
    standin.reset(home_extra=LOAD_REPORT, swf_size=SWF_SIZE, request_delay=delay)
    start = time.time()
    process = subprocess.Popen([os.path.join(app, "vorn-launcher")], cwd=app, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        stages = None
        for line in process.stdout:
            if b"Starting WebView..." in line:
                stages = time.time() - start
                break
        if stages is None:
            raise RuntimeError("the launcher ended before it started the window")
        log = [e for e in standin.log() if e["port"] == "update"]
        loaded, deadline = None, time.time() + 30
        while loaded is None:
            for entry in standin.log():
                if entry["path"].startswith("/__beacon/load-event?at="):
                    loaded = float(entry["path"].split("=", 1)[1]) / 1000 - start
            if time.time() > deadline:
                raise RuntimeError("the page never loaded")
            time.sleep(0.02)
    finally:
        benchlib.stop_group(process)
    return {"stages": stages * 1000, "load": loaded * 1000, "connections": len({e["connection"] for e in log}),
            "requests": len(log)}


def main():
    builds = [os.path.abspath(b) for b in sys.argv[1:3]]
    if not builds:
        builds = [os.path.join(benchlib.ROOT, "build-tls")]
        configure_tls_build(builds[0])
    sites = {(benchlib.cache_value(b, "VORN_UPDATE_SITE"), benchlib.cache_value(b, "VORN_GAME_URL")) for b in builds}
    if len(sites) != 1 or not next(iter(sites))[0].startswith("https://"):
        sys.exit("the builds must be pointed at the same https stand-in (see bench/update_start.py)")
    cert, key = make_certificate(os.path.join(builds[0], "tls"))
    standin = benchlib.StandIn(builds[0], ["--tls-cert", cert, "--tls-key", key])
    scratch = tempfile.mkdtemp(prefix="vorn-tls-start-")
    xvfb, display = benchlib.start_xvfb(125)
    try:
        contenders, names = {}, []
        for index, build in enumerate(builds):
            name = "launcher" if index == 0 else "peer"
            names.append(name)
            app = os.path.join(scratch, name)
            os.makedirs(app)
            shutil.copy(os.path.join(build, "vorn-launcher"), app)
            with open(os.path.join(app, "client.swf"), "wb") as stored:
                stored.write(b"\0" * SWF_SIZE)
            for delay in (DELAY, 0.0):
                def run(app=app, delay=delay):
                    home = tempfile.mkdtemp(prefix="home", dir=app)
                    env = {"PATH": os.environ["PATH"], "HOME": home, "XDG_RUNTIME_DIR": home, "DISPLAY": display,
                           "QT_LOGGING_RULES": "qt.webenginecontext.info=false"}
                    return one_start(standin, app, env, delay)
                contenders[(name, delay)] = run
        print(f"start over TLS, {ROUNDS} rounds after one warm-up; builds: {', '.join(builds)}; "
              f"at start: {benchlib.load_note()}")
        results = benchlib.run_rounds({f"{n}@{int(d * 1000)}ms": f for (n, d), f in contenders.items()}, ROUNDS)
        print(f"at end: {benchlib.load_note()}")
        for delay in (DELAY, 0.0):
            tag = f"@{int(delay * 1000)}ms"
            for name, build in zip(names, builds):
                rows = results[name + tag]
                print(f"{os.path.basename(build)}, {int(delay * 1000)} ms per request: "
                      f"connections {sorted({r['connections'] for r in rows})}, requests {sorted({r['requests'] for r in rows})}, "
                      f"to \"Starting WebView...\" {benchlib.spread([r['stages'] for r in rows], ' ms', 0)}, "
                      f"to the load event {benchlib.spread([r['load'] for r in rows], ' ms', 0)}")
            if len(names) == 2:
                mine, theirs = results["launcher" + tag], results["peer" + tag]
                print(f"  {os.path.basename(builds[1])} - {os.path.basename(builds[0])}, to the load event: "
                      f"{benchlib.spread([b['load'] - a['load'] for a, b in zip(mine, theirs)], ' ms', 0)}; ratio "
                      f"{benchlib.spread(benchlib.ratios([b['load'] for b in theirs], [a['load'] for a in mine]), 'x')}")
    finally:
        xvfb.terminate()
        xvfb.wait()
        standin.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
