#!/usr/bin/env python3
"""Cold start on a distant update site: the real launcher against Debian's chromium opening the
same stand-in portal page with --app, under one Xvfb, each run with a fresh profile,
rounds in a shuffled order after one warm-up.

The update site waits DELAY_MS (150) before each answer, as a distant one would; the stored
client.swf is up to date and there is a notice, so a start asks for the HEAD of the client file
and for the notice. Segments of the launcher's start, from the stand-in's log (when each request
arrived), the launcher's own lines (when each was read) and the page's load event (the page
reports performance.timeOrigin + performance.now() from its load handler, on the same clock):
process start -> first request to the update site; -> "[VORN] Starting WebView..." (the update
stages done); -> the portal's first request; -> the load event. chromium has only the last two.

Usage: bench/cold_start.py [BUILD_DIR]   (a build pointed at the stand-in; ROUNDS=7, DELAY_MS=150)"""
import os
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

ROUNDS = int(os.environ.get("ROUNDS", "7"))
DELAY = float(os.environ.get("DELAY_MS", "150")) / 1000


def times(standin):
    """When the first update request, the portal's first request and the load event came."""
    first_update = first_portal = loaded = None
    for entry in standin.log():
        if entry["port"] == "update" and first_update is None:
            first_update = entry["time"]
        if entry["port"] == "portal" and entry["path"] == "/" and first_portal is None:
            first_portal = entry["time"]
        if entry["path"].startswith("/__beacon/load-event?at="):
            loaded = float(entry["path"].split("=", 1)[1]) / 1000
    return first_update, first_portal, loaded


def measure(standin, command, env, cwd):
    standin.reset(home_extra=benchlib.LOAD_REPORT, request_delay=DELAY, notice_b64=benchlib.NOTICE)
    process, start, lines = benchlib.start_timed(command, env, cwd)
    try:
        deadline = start + 60
        while True:
            first_update, first_portal, loaded = times(standin)
            if loaded is not None:
                break
            if time.time() > deadline:
                raise RuntimeError(f"{command[0]} never loaded the page")
            time.sleep(0.05)
    finally:
        benchlib.stop_group(process)
    stages_done = lines.get(b"[VORN] Starting WebView...")
    return {"total": loaded - start, "to_portal": first_portal - start, "page": loaded - first_portal,
            "to_update": (first_update - start) if first_update else None,
            "stages": (stages_done - first_update) if stages_done and first_update else None,
            "engine": (first_portal - stages_done) if stages_done else None}


def main():
    build = benchlib.build_dir(sys.argv)
    with benchlib.StandIn(build) as standin, benchlib.scratch("vorn-cold-") as scratch, benchlib.xvfb() as display:
        app = os.path.join(scratch, "app")
        launcher_program = benchlib.launcher_copy(build, app)
        standin.reset()
        with urllib.request.urlopen(standin.update + "/client.swf", timeout=10) as answer:
            with open(os.path.join(app, "client.swf"), "wb") as stored:
                stored.write(answer.read())
        homes = benchlib.Homes(scratch, display)

        def launcher():
            _, env = homes.fresh()
            return measure(standin, [launcher_program], env, app)

        def chromium():
            home, env = homes.fresh()
            # The GPU as the launcher has it under Xvfb: the engine's default for both.
            return measure(standin, benchlib.chromium_command(home, standin.portal + "/"), env, home)

        print(f"cold start, update site {DELAY * 1000:.0f} ms per request, {ROUNDS} rounds after one warm-up; "
              f"at start: {benchlib.load_note()}")
        results = benchlib.run_rounds({"launcher": launcher, "chromium": chromium}, ROUNDS)
        print(f"at end: {benchlib.load_note()}")
        mine, theirs = results["launcher"], results["chromium"]

        def ms(rows, key):
            return benchlib.spread([r[key] * 1000 for r in rows], " ms", 0)

        print("launcher:")
        print(f"  process start -> first update request: {ms(mine, 'to_update')}")
        print(f"  update stages (first request -> Starting WebView...): {ms(mine, 'stages')}")
        print(f"  stages done -> portal's first request: {ms(mine, 'engine')}")
        print(f"  process start -> portal's first request: {ms(mine, 'to_portal')}")
        print(f"  page load (portal's first request -> load event): {ms(mine, 'page')}")
        print(f"  total (process start -> load event): {ms(mine, 'total')}")
        print("chromium --app:")
        print(f"  process start -> portal's first request: {ms(theirs, 'to_portal')}")
        print(f"  page load: {ms(theirs, 'page')}")
        print(f"  total: {ms(theirs, 'total')}")
        print(f"launcher / chromium, total: "
              f"{benchlib.spread(benchlib.ratios([r['total'] for r in mine], [r['total'] for r in theirs]), 'x')}")


if __name__ == "__main__":
    main()
