#!/usr/bin/env python3
"""Start of the launcher to the portal's first finished load (the stand-in page reports its own
load by a beacon), median of 5, and peak memory summed over the process tree (PSS), beside
Debian's chromium opening the same stand-in page with --app. Both run under Xvfb, each with a
fresh profile. Usage: bench/window_start.py [BUILD_DIR] (a build pointed at the stand-in). LAUNCHER_ENV="NAME=VALUE ..."
gives the launcher extra environment, for instance to try other rendering settings; CHROMIUM_GPU=1
lets chromium use its GPU process, as the launcher does by default."""
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNS = int(os.environ.get("RUNS", "5"))
EXTRA_ENV = dict(item.split("=", 1) for item in os.environ.get("LAUNCHER_ENV", "").split() if "=" in item)


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def tree(pid):
    pids, todo = [], [pid]
    while todo:
        current = todo.pop()
        pids.append(current)
        todo.extend(children(current))
    return pids


def pss_kib(pid):
    total = 0
    for member in tree(pid):
        try:
            with open(f"/proc/{member}/smaps_rollup") as rollup:
                match = re.search(r"^Pss:\s+(\d+) kB", rollup.read(), re.M)
                total += int(match.group(1)) if match else 0
        except OSError:
            pass
    return total


def control(site, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    with urllib.request.urlopen(urllib.request.Request(site + path, data=data), timeout=10) as answer:
        return answer.read()


def loaded_at(site, since):
    for entry in json.loads(control(site, "/__standin/log")):
        if entry["path"].startswith("/__beacon/loaded") and entry["time"] >= since:
            return entry["time"]
    return None


def measure(command, env, site, cwd):
    control(site, "/__standin/reset")
    start = time.time()
    process = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    peak, loaded, deadline = 0, None, start + 60
    try:
        while time.time() < deadline:
            peak = max(peak, pss_kib(process.pid))
            if loaded is None:
                loaded = loaded_at(site, start)
            elif time.time() > loaded + 3:  # keep sampling a little after the load
                break
            time.sleep(0.1)
    finally:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    if loaded is None:
        raise RuntimeError(f"{command[0]} never loaded the page")
    return loaded - start, peak


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    update = cache_value(build, "VORN_UPDATE_SITE")
    portal = cache_value(build, "VORN_GAME_URL")
    ports = [int(u.rsplit(":", 1)[1].strip("/")) for u in (update, portal)]
    scratch = tempfile.mkdtemp(prefix="vorn-start-")
    standin = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests/standin/standin.py"),
                                "--update-port", str(ports[0]), "--portal-port", str(ports[1])],
                               stdout=subprocess.PIPE, text=True)
    standin.stdout.readline(), standin.stdout.readline()
    display = ":%d" % (90 + os.getpid() % 100)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    try:
        app = os.path.join(scratch, "app")
        os.makedirs(app)
        shutil.copy(os.path.join(build, "vorn-launcher"), app)
        launcher, chromium = [], []
        binary = "/usr/lib/chromium/chromium" if os.path.exists("/usr/lib/chromium/chromium") else shutil.which("chromium")
        for run in range(RUNS):
            home = os.path.join(scratch, f"home{run}")
            os.makedirs(home)
            env = {"PATH": os.environ["PATH"], "HOME": home, "DISPLAY": display,
                   "XDG_RUNTIME_DIR": home, "QT_LOGGING_RULES": "qt.webenginecontext.info=false"}
            launcher.append(measure([os.path.join(app, "vorn-launcher")], dict(env, **EXTRA_ENV), update, app))
            flags = ["--no-first-run", "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--disable-quic", "--user-data-dir=" + os.path.join(home, "chromium"),
                     "--window-size=1280,800", "--app=" + portal]
            if os.environ.get("CHROMIUM_GPU") != "1":
                flags.insert(0, "--disable-gpu")
            if os.geteuid() == 0:
                flags.insert(0, "--no-sandbox")
            chromium.append(measure([binary] + flags, env, update, home))
        for name, runs in (("launcher", launcher), ("chromium --app", chromium)):
            print(f"{name}: start to first load median {statistics.median(t for t, _ in runs) * 1000:.0f} ms "
                  f"(runs: {', '.join('%.0f' % (t * 1000) for t, _ in runs)}), "
                  f"peak PSS median {statistics.median(p for _, p in runs) / 1024:.1f} MiB")
    finally:
        xvfb.terminate()
        standin.terminate()
        xvfb.wait()
        standin.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
