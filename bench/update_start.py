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
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

ROUNDS = int(os.environ.get("ROUNDS", "7"))
DELAY = float(os.environ.get("DELAY_MS", "150")) / 1000
SWF_SIZE = 4096


def one_start(standin, app, env, delay):
    standin.reset(home_extra=benchlib.LOAD_REPORT, swf_size=SWF_SIZE, request_delay=delay)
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
            loaded = standin.beacon_at("load-event")
            if time.time() > deadline:
                raise RuntimeError("the page never loaded")
            time.sleep(0.02)
        loaded -= start
    finally:
        benchlib.stop_group(process)
    return {"stages": stages * 1000, "load": loaded * 1000, "connections": len({e["connection"] for e in log}),
            "requests": len(log)}


def main():
    builds = [os.path.abspath(b) for b in sys.argv[1:3]]
    if not builds:
        builds = [os.path.join(benchlib.ROOT, "build-tls")]
        benchlib.configure_tls_build(builds[0])
    sites = {(benchlib.cache_value(b, "VORN_UPDATE_SITE"), benchlib.cache_value(b, "VORN_GAME_URL")) for b in builds}
    if len(sites) != 1 or not next(iter(sites))[0].startswith("https://"):
        sys.exit("the builds must be pointed at the same https stand-in (see bench/update_start.py)")
    cert, key = benchlib.make_certificate(os.path.join(builds[0], "tls"))
    with benchlib.StandIn(builds[0], ["--tls-cert", cert, "--tls-key", key]) as standin, \
            benchlib.scratch("vorn-tls-start-") as scratch, benchlib.xvfb(125) as display:
        contenders, names = {}, []
        for index, build in enumerate(builds):
            name = "launcher" if index == 0 else "peer"
            names.append(name)
            app = os.path.join(scratch, name)
            benchlib.launcher_copy(build, app)
            with open(os.path.join(app, "client.swf"), "wb") as stored:
                stored.write(b"\0" * SWF_SIZE)
            homes = benchlib.Homes(app, display)
            for delay in (DELAY, 0.0):
                def run(app=app, homes=homes, delay=delay):
                    _, env = homes.fresh()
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


if __name__ == "__main__":
    main()
