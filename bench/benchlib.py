"""What the benchmarks share: the stand-in on a build's ports, process trees and their memory,
and the method of every comparison (rounds in a shuffled order after one warm-up, a ratio worked
out per pair within a round, reported as median [min..max])."""
import contextlib
import json
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICK = os.sysconf("SC_CLK_TCK")
CHROMIUM = "/usr/lib/chromium/chromium" if os.path.exists("/usr/lib/chromium/chromium") else shutil.which("chromium")
# Added to the portal's home page: the page reports performance.timeOrigin + performance.now()
# from its load handler, on the same wall clock as the benchmark's.
LOAD_REPORT = """<script>
addEventListener("load", function () {
  navigator.sendBeacon("/__beacon/load-event?at=" + (performance.timeOrigin + performance.now()));
});
</script>"""
NOTICE = "TmFzdMSZcG5hIGFrdHVhbGl6YWNqYSB3IHBpxIV0ZWsu"  # a one-line notice, base64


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

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def beacon_at(self, name):
        """When the page said `name` (/__beacon/NAME?at=MS, its own clock in ms), in seconds; or None."""
        found = None
        for entry in self.log():
            if entry["path"].startswith(f"/__beacon/{name}?at="):
                found = float(entry["path"].split("=", 1)[1]) / 1000
        return found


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


@contextlib.contextmanager
def xvfb(offset=0):
    """An X server of the benchmark's own while the block runs, on a display picked from its
    process id (`offset` keeps two benchmarks run side by side apart). Gives the display's name."""
    display = f":{200 + (os.getpid() + offset) % 500}"
    server = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1)
        yield display
    finally:
        server.terminate()
        server.wait()


@contextlib.contextmanager
def scratch(prefix, parent=None):
    """A scratch folder while the block runs, removed with everything in it afterwards."""
    folder = tempfile.mkdtemp(prefix=prefix, dir=parent)
    try:
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class Homes:
    """A fresh home per run inside a scratch folder, with the environment that a program started
    there gets: nothing of the caller's but PATH."""

    def __init__(self, folder, display=None, template=None):
        self.folder, self.display, self.template, self.count = folder, display, template, 0

    def fresh(self):
        self.count += 1
        home = os.path.join(self.folder, f"home{self.count}")
        if self.template:
            shutil.copytree(self.template, home)
        else:
            os.makedirs(home)
        env = {"PATH": os.environ["PATH"], "HOME": home, "XDG_RUNTIME_DIR": home,
               "QT_LOGGING_RULES": "qt.webenginecontext.info=false"}
        if self.display:
            env["DISPLAY"] = self.display
        return home, env


def launcher_copy(build, folder):
    """The build's launcher copied into `folder` (made), where it keeps its client.swf."""
    os.makedirs(folder, exist_ok=True)
    shutil.copy(os.path.join(build, "vorn-launcher"), folder)
    return os.path.join(folder, "vorn-launcher")


def chromium_command(home, address, gpu=True):
    """Debian's chromium showing `address` as an app window, quiet and with a profile in `home`."""
    flags = ["--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--disable-quic", "--user-data-dir=" + os.path.join(home, "chromium"),
             "--window-size=1280,800", "--app=" + address]
    if not gpu:
        flags.insert(0, "--disable-gpu")
    if os.geteuid() == 0:
        flags.insert(0, "--no-sandbox")
    return [CHROMIUM] + flags


def page_script(build, news):
    """The build's page script with a notice record, as one script to put into a page for chromium."""
    with open(os.path.join(build, "page", "inject.js")) as bundle:
        return f"(function(){{ window.__vornNewsData__ = {json.dumps(news)}; {bundle.read()} }})();"


def script_element(code):
    return "<script>" + code.replace("</script", "<\\/script") + "</script>"


def make_certificate(folder):
    """A throw-away certificate for 127.0.0.1 in `folder` (made once): the paths of it and its key."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    if not os.path.exists(cert):
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    return cert, key


def configure_tls_build(build, portal_scheme="http"):
    """Configures and builds in `build` a launcher whose update site is https on loopback and trusts
    only the certificate of `build`/tls; the portal is on `portal_scheme`. The ports stay those of
    an earlier configure."""
    cert, _ = make_certificate(os.path.join(build, "tls"))
    configured = os.path.exists(os.path.join(build, "CMakeCache.txt"))
    cached = ["", ""]
    if configured:
        cached = [cache_value(build, name).rstrip("/").rsplit(":", 1)[-1] for name in ("VORN_UPDATE_SITE", "VORN_GAME_URL")]
    update_port, portal_port = subprocess.run([sys.executable, os.path.join(ROOT, "scripts/ports"), *cached],
                                              check=True, capture_output=True, text=True).stdout.split()
    portal = f"{portal_scheme}://127.0.0.1:{portal_port}"
    subprocess.run(["cmake", "-S", ROOT, "-B", build, *([] if configured else ["-G", "Ninja"]),
                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DVORN_TESTS=OFF",
                    f"-DVORN_UPDATE_SITE=https://127.0.0.1:{update_port}", f"-DVORN_GAME_URL={portal}/",
                    f"-DVORN_DEFAULT_BASE_URI={portal}", f"-DVORN_UPDATE_CA_FILE={cert}"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "vorn-launcher"], check=True, stdout=subprocess.DEVNULL)


def start_timed(command, env, cwd):
    """Starts a program in a session of its own (stop_group ends it), and notes when each line of
    its output first came. Returns (process, start time, lines: line bytes -> time)."""
    lines = {}
    start = time.time()
    process = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               start_new_session=True)

    def read():
        for line in process.stdout:
            lines.setdefault(line.strip(), time.time())

    threading.Thread(target=read, daemon=True).start()
    return process, start, lines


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
