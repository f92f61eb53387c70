#!/usr/bin/env python3
"""Memory over reloads with a notice: the real launcher and Debian's chromium (--app) each load the
stand-in portal page, which reloads itself RELOADS (60) times. The launcher runs its page script as
always (2 s after each load); chromium gets the same page script with the same notice in the page
itself, run at the load. Both sides are paced alike: each load reloads PERIOD (3) seconds after its
own start, once its overlay has appeared. The two run in pairs, ROUNDS (3) rounds in a shuffled
order each.
Printed: anonymous memory (Anonymous in smaps_rollup, KiB resident) of the browser process and of
the whole process tree after the first overlay and after every 20 reloads, and the growth, each
the median [min..max] over the rounds.

Usage: bench/reload_growth.py [BUILD_DIR]   (RELOADS=60, ROUNDS=3, PERIOD=3; LAUNCHER_ENV="NAME=VALUE;NAME=VALUE" gives the
launcher extra environment, for instance QTWEBENGINE_CHROMIUM_FLAGS, to try engine settings;
ONLY=launcher or ONLY=chromium runs one side; OTHER_BUILD=DIR also runs that build's launcher, for a
before and after, which must be pointed at the same stand-in)"""
import base64
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

RELOADS = int(os.environ.get("RELOADS", "60"))
ROUNDS = int(os.environ.get("ROUNDS", "3"))
PERIOD = float(os.environ.get("PERIOD", "3"))
EXTRA_ENV = dict(item.split("=", 1) for item in os.environ.get("LAUNCHER_ENV", "").split(";") if "=" in item)
NOTICE_LINES = [f"Line {i + 1} of this week's news: servers restart at noon." for i in range(8)]

# In the portal's own world: count the loads in the tab's session storage, report each shown
# overlay, and reload PERIOD seconds after the load's start (and at least half a second after the
# overlay) until the count is reached.
RELOADER = """<script>
(function () {
  var n = Number(sessionStorage.getItem("vornBenchLoads") || "0") + 1;
  sessionStorage.setItem("vornBenchLoads", String(n));
  (function wait() {
    if (!document.querySelector("#vorn-alert-overlay .vornWindow.visible")) { setTimeout(wait, 50); return; }
    navigator.sendBeacon("/__beacon/shown?n=" + n);
    var left = Math.max(500, %d - performance.now());
    if (n <= %d) setTimeout(function () { location.reload(); }, left);
  })();
})();
</script>""" % (PERIOD * 1000, RELOADS)


def anonymous_kib(pids):
    return sum(benchlib.rollup(pid).get("Anonymous", 0) for pid in pids)


def shown_count(standin):
    counts = [int(e["path"].split("=", 1)[1]) for e in standin.log() if e["path"].startswith("/__beacon/shown?n=")]
    return max(counts, default=0)


def run(standin, command, env, cwd, extra):
    standin.reset(home_extra=extra + RELOADER,
                  notice_b64=base64.b64encode("\n".join(NOTICE_LINES).encode()).decode())
    process = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    samples = {}
    try:
        deadline = time.time() + 30 + RELOADS * (PERIOD + 3)
        seen = 0
        while seen < RELOADS + 1:
            if time.time() > deadline:
                raise RuntimeError(f"{command[0]}: only {seen} overlays shown")
            count = shown_count(standin)
            if count != seen:
                seen = count
                # The reload is half a second away: measure now, at the overlay shown.
                if seen == 1 or (seen - 1) % 20 == 0 or seen == RELOADS + 1:
                    samples[seen - 1] = (anonymous_kib([process.pid]), anonymous_kib(benchlib.tree(process.pid)))
                    if os.environ.get("SMAPS_DIR"):
                        shutil.copy(f"/proc/{process.pid}/smaps", os.path.join(os.environ["SMAPS_DIR"], f"smaps-{seen - 1}"))
            time.sleep(0.05)
    finally:
        benchlib.stop_group(process)
    return samples


def report(name, runs):
    """Growth per checkpoint (browser / tree, MiB), median [min..max] over the rounds."""
    first_browser = [samples[0][0] / 1024 for samples in runs]
    first_tree = [samples[0][1] / 1024 for samples in runs]
    steps = []
    for n in sorted(runs[0]):
        if n:
            browser = [(samples[n][0] - samples[0][0]) / 1024 for samples in runs]
            tree = [(samples[n][1] - samples[0][1]) / 1024 for samples in runs]
            steps.append(f"{n}: {benchlib.spread(browser, '', 1)} / {benchlib.spread(tree, '', 1)}")
    print(f"{name}: anonymous memory after the first overlay {benchlib.spread(first_browser, ' MiB', 1)} browser "
          f"process, {benchlib.spread(first_tree, ' MiB', 1)} tree; growth (browser / tree, MiB) after reloads "
          + "; ".join(steps))


def main():
    build = benchlib.build_dir(sys.argv)
    only = os.environ.get("ONLY", "")
    with benchlib.StandIn(build) as standin, benchlib.scratch("vorn-reload-") as scratch, \
            benchlib.xvfb(250) as display:
        print(f"reloads with a notice: {RELOADS}; at start: {benchlib.load_note()}")
        if EXTRA_ENV:
            print(f"launcher environment: {EXTRA_ENV}")
        launchers = [build] + ([os.path.abspath(os.environ["OTHER_BUILD"])] if os.environ.get("OTHER_BUILD") else [])
        homes = benchlib.Homes(scratch, display)
        contenders = {}
        for index, launcher in enumerate(launchers if only in ("", "launcher") else []):
            app = os.path.join(scratch, f"app{index}")
            program = benchlib.launcher_copy(launcher, app)

            def launcher_run(app=app, program=program):
                _, env = homes.fresh()
                return run(standin, [program], dict(env, **EXTRA_ENV), app, "")
            contenders["launcher" if index == 0 else f"launcher of {launcher}"] = launcher_run
        if only in ("", "chromium"):
            extra = benchlib.script_element(benchlib.page_script(build, {"title": "Game Update",
                                                                         "content": "<br>".join(NOTICE_LINES)}))

            def chromium_run():
                home, env = homes.fresh()
                return run(standin, benchlib.chromium_command(home, standin.portal + "/"), env, home, extra)
            contenders["chromium --app"] = chromium_run
        results = benchlib.run_rounds(contenders, ROUNDS, warmups=0)
        for name, samples in results.items():
            report(name, samples)
        if "launcher" in results and "chromium --app" in results:
            mine = [s[RELOADS][1] - s[0][1] for s in results["launcher"]]
            theirs = [s[RELOADS][1] - s[0][1] for s in results["chromium --app"]]
            print(f"tree growth after {RELOADS} reloads, launcher minus chromium per round: "
                  f"{benchlib.spread([(a - b) / 1024 for a, b in zip(mine, theirs)], ' MiB', 1)}")
        print(f"at end: {benchlib.load_note()}")

if __name__ == "__main__":
    main()
