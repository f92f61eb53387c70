#!/usr/bin/env python3
"""Window start and memory: the real launcher against Debian's chromium opening the same stand-in
portal page with --app, with its GPU process and with --disable-gpu. All under one Xvfb, each run
with a fresh profile, rounds in a shuffled order after one warm-up.

- Start: from just before the process is started to the page's own load event; the page reports
  performance.timeOrigin + performance.now() from its load handler (same wall clock).
- Memory: the peak, sampled every 0.5 s from the start to the end of the idle time, of the total
  PSS and of anonymous plus shared-memory PSS (Pss_Anon + Pss_Shmem), each summed over the
  process tree. The second counts only what the program itself owns; the first also counts its
  share of library pages, which depends on what else on the machine maps the same libraries.
- Idle CPU: the tree's user and system time over IDLE_SECONDS (30) that begin 3 s after the load,
  once the launcher's page script (run 2 s after the load) has drawn its panel.

Usage: bench/window_start.py [BUILD_DIR]   (a build pointed at the stand-in; ROUNDS=7; OTHER_BUILD=DIR
adds that build's launcher to the same rounds, for a before and after; IDLE_SECONDS=0 skips the
idle time)"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

ROUNDS = int(os.environ.get("ROUNDS", "7"))
IDLE_SECONDS = float(os.environ.get("IDLE_SECONDS", "30"))


def measure(standin, command, env, cwd, idle):
    standin.reset(home_extra=benchlib.LOAD_REPORT)
    start = time.time()
    process = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    peak_total = peak_private = 0
    loaded = cpu_before = None
    settle = 3.0 if idle else 0.0
    try:
        deadline = start + 60
        while True:
            total, private = benchlib.tree_memory(process.pid)
            peak_total, peak_private = max(peak_total, total), max(peak_private, private)
            now = time.time()
            if loaded is None:
                loaded = standin.beacon_at("load-event")
                if loaded is not None:
                    idle_start, idle_end = now + settle, now + settle + idle
                elif now > deadline:
                    raise RuntimeError(f"{command[0]} never loaded the page")
                time.sleep(0.05)
            elif cpu_before is None and now >= idle_start:
                cpu_before = benchlib.cpu_seconds(benchlib.tree(process.pid))
            elif cpu_before is not None and now >= idle_end:
                cpu = benchlib.cpu_seconds(benchlib.tree(process.pid)) - cpu_before
                break
            else:
                time.sleep(min(0.5, max(0.0, (idle_start if cpu_before is None else idle_end) - now)))
    finally:
        benchlib.stop_group(process)
    return {"start": loaded - start, "total": peak_total / 1024, "private": peak_private / 1024,
            "cpu": 100 * cpu / idle if idle else 0.0}


def main():
    build = benchlib.build_dir(sys.argv)
    with benchlib.StandIn(build) as standin, benchlib.scratch("vorn-window-") as scratch, benchlib.xvfb() as display:
        app, other_app = os.path.join(scratch, "app"), os.path.join(scratch, "other")
        benchlib.launcher_copy(build, app)
        other = os.environ.get("OTHER_BUILD")
        if other:
            benchlib.launcher_copy(other, other_app)
        homes = benchlib.Homes(scratch, display)
        idle = [0.0]

        def launcher(folder=app):
            _, env = homes.fresh()
            return measure(standin, [os.path.join(folder, "vorn-launcher")], env, folder, idle[0])

        def chromium(gpu):
            home, env = homes.fresh()
            return measure(standin, benchlib.chromium_command(home, standin.portal + "/", gpu), env, home, idle[0])

        contenders = {"launcher": launcher, "chromium-gpu": lambda: chromium(True),
                      "chromium-nogpu": lambda: chromium(False)}
        if other:
            contenders["other"] = lambda: launcher(other_app)
        print(f"window start, {ROUNDS} rounds after one warm-up, idle {IDLE_SECONDS:.0f} s; at start: {benchlib.load_note()}")
        # The warm-up round fills the page cache; it needs no idle time.
        benchlib.run_rounds(contenders, 0, warmups=1)
        idle[0] = IDLE_SECONDS
        results = benchlib.run_rounds(contenders, ROUNDS, warmups=0)
        print(f"at end: {benchlib.load_note()}")
        labels = {"launcher": "launcher", "chromium-gpu": "chromium --app (GPU process)",
                  "chromium-nogpu": "chromium --app --disable-gpu", "other": f"launcher of {other}"}
        for name, rows in results.items():
            print(f"{labels[name]}: start to load event {benchlib.spread([r['start'] * 1000 for r in rows], ' ms', 0)}, "
                  f"anon+shmem PSS {benchlib.spread([r['private'] for r in rows], ' MiB', 1)}, "
                  f"total PSS {benchlib.spread([r['total'] for r in rows], ' MiB', 1)}"
                  + (f", idle CPU {benchlib.spread([r['cpu'] for r in rows], ' %', 2)}" if IDLE_SECONDS else ""))
        mine = results["launcher"]
        for peer in ("chromium-gpu", "chromium-nogpu") + (("other",) if other else ()):
            theirs = results[peer]
            line = [f"launcher / {labels[peer]}:"]
            for key, what in (("start", "start"), ("private", "anon+shmem PSS"), ("total", "total PSS")):
                line.append(f"{what} {benchlib.spread(benchlib.ratios([r[key] for r in mine], [r[key] for r in theirs]), 'x')}")
            print(" ".join(line[:1]) + " " + ", ".join(line[1:]))


if __name__ == "__main__":
    main()
