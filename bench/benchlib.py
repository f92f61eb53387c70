"""What the benchmarks share: the stand-in on a build's ports, process trees and their memory,
and the method of every comparison (rounds in a shuffled order after one warm-up, a ratio worked
out per pair within a round, reported as median [min..max])."""
import json
import os
import random
import re
import signal
import statistics
import subprocess
import sys
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICK = os.sysconf("SC_CLK_TCK")


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def build_dir(argv):
    build = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(ROOT, "build"))
    if not os.path.exists(os.path.join(build, "vorn-launcher")):
        sys.exit(f"no launcher in {build}: build one pointed at the stand-in first (scripts/test does)")
    return build


def load_note():
    with open("/proc/loadavg") as loadavg:
        return "load average " + " ".join(loadavg.read().split()[:3]) + f", {os.cpu_count()} CPUs"


class StandIn:
    """The stand-in, on the ports that a build was pointed at, on the (update, portal) ports given,
    or on free ones."""

    def __init__(self, build=None, extra=(), ports=None):
        ports = [str(p) for p in ports] if ports else ["0", "0"]
        if build:
            for i, name in enumerate(("VORN_UPDATE_SITE", "VORN_GAME_URL")):
                ports[i] = cache_value(build, name).rstrip("/").rsplit(":", 1)[1]
        self.process = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests/standin/standin.py"),
                                         "--update-port", ports[0], "--portal-port", ports[1], *extra],
                                        stdout=subprocess.PIPE, text=True)
        sites = dict(self.process.stdout.readline().split() for _ in range(2))
        self.update, self.portal = sites["update"], sites["portal"]

    def call(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        # Through the portal, which is plain http whatever the update site is.
        with urllib.request.urlopen(urllib.request.Request(self.portal + path, data=data), timeout=10) as answer:
            return answer.read()

    def reset(self, **config):
        self.call("/__standin/reset")
        if config:
            self.call("/__standin/config", config)

    def log(self):
        return json.loads(self.call("/__standin/log"))

    def stop(self):
        self.process.terminate()
        self.process.wait()


def children(pid):
    """Every child, whichever of the process's threads started it (the engine starts its network
    and GPU helpers from threads other than the main one)."""
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as listing:
                found.extend(int(p) for p in listing.read().split())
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


def rollup(pid):
    """Pss, Pss_Anon, Pss_Shmem, Anonymous ... of one process in KiB (empty if it is gone)."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as text:
            return {k: int(v) for k, v in re.findall(r"^(\w+):\s+(\d+) kB", text.read(), re.M)}
    except OSError:
        return {}


def tree_memory(pid):
    """Summed over the tree: total PSS, and anonymous plus shared-memory PSS (KiB)."""
    total = private = 0
    for member in tree(pid):
        values = rollup(member)
        total += values.get("Pss", 0)
        private += values.get("Pss_Anon", 0) + values.get("Pss_Shmem", 0)
    return total, private


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / TICK
        except OSError:
            pass
    return total


def start_xvfb(offset=0):
    """An X server of the benchmark's own, on a display picked from its process id (`offset` keeps
    two benchmarks run side by side apart). Returns the process and the display's name."""
    display = f":{200 + (os.getpid() + offset) % 500}"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    return xvfb, display


def stop_group(process, timeout=10):
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def run_rounds(contenders, rounds, warmups=1, progress=True):
    """Runs every contender once per round, in a new shuffled order each round; the first
    `warmups` rounds are thrown away. Returns {name: [result per counted round]}."""
    results = {name: [] for name in contenders}
    for number in range(warmups + rounds):
        order = list(contenders)
        random.shuffle(order)
        for name in order:
            value = contenders[name]()
            if number >= warmups:
                results[name].append(value)
        if progress:
            print(f"  round {number + 1 - warmups if number >= warmups else 'warm-up'}: {' '.join(order)}",
                  file=sys.stderr, flush=True)
    return results


def spread(values, unit="", digits=2):
    values = sorted(values)
    form = f"{{:.{digits}f}}"
    return (form.format(statistics.median(values)) + unit +
            f" [{form.format(values[0])}..{form.format(values[-1])}]")


def ratios(mine, theirs):
    return [a / b for a, b in zip(mine, theirs) if b]
