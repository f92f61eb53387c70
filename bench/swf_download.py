#!/usr/bin/env python3
"""Client file download: the real launcher against curl, 1 GiB from the stand-in.

The launcher (a copy of the built program, with no client.swf beside it) is timed from its own
process start to its "downloaded" line, read from its output as it arrives; it is stopped there.
curl is timed from its process start to its exit, as `curl -o FILE` and as `curl -o FILE` followed
by `sync FILE` (the launcher puts the file on the disk before the rename). Each runs onto the disk
and onto a RAM-backed folder (/dev/shm). Every run starts with nothing left to write back (sync).
Peak resident memory: the launcher's VmHWM at its downloaded line, split there into anonymous and
file-backed pages (the libraries), and the PSS of its whole process tree (the engine's helpers);
curl's peak from its own accounting (`/usr/bin/time -f %M`: a wait4 in Python would carry over the
Python parent's peak from before the exec). The launcher runs twice: with a display (offscreen),
where the engine starts during the download, and with none, where the download runs alone; with
none also while a notice of 1 MB (the most the launcher takes) arrives during the download.

Usage: bench/swf_download.py [BUILD_DIR]   (ROUNDS=7 by default, SIZE_MIB=1024)"""
import base64
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

ROUNDS = int(os.environ.get("ROUNDS", "7"))
SIZE = int(os.environ.get("SIZE_MIB", "1024")) << 20


def status_kib(pid):
    """VmHWM, RssAnon, RssFile ... of one process, in KiB."""
    values = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, rest = line.partition(":")
            if rest.strip().endswith("kB"):
                values[name] = int(rest.split()[0])
    return values


BIG_NOTICE = base64.b64encode(("Line of a long notice. " * 43000).encode()[:1000000]).decode()


def launcher_run(app_dir, home, display, standin, notice=""):
    standin.call("/__standin/config", {"notice_b64": notice})
    target = os.path.join(app_dir, "client.swf")
    if os.path.exists(target):
        os.remove(target)
    subprocess.run(["sync"], check=True)
    env = {"PATH": os.environ["PATH"], "HOME": home, "XDG_RUNTIME_DIR": home,
           "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu"}
    if display:
        env["QT_QPA_PLATFORM"] = "offscreen"
    start = time.perf_counter()
    process = subprocess.Popen([os.path.join(app_dir, "vorn-launcher")], cwd=app_dir, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        for line in process.stdout:
            if b"client.swf downloaded" in line:
                took = time.perf_counter() - start
                values = status_kib(process.pid)
                peak = {"peak": values.get("VmHWM", 0), "anon": values.get("RssAnon", 0),
                        "file": values.get("RssFile", 0), "tree": benchlib.tree_memory(process.pid)[0]}
                break
            if b"SWF download error" in line:
                raise RuntimeError(line.decode().strip())
        else:
            raise RuntimeError("the launcher ended before its downloaded line")
    finally:
        benchlib.stop_group(process)
    if os.path.getsize(target) != SIZE:
        raise RuntimeError(f"the launcher stored {os.path.getsize(target)} bytes")
    return took, peak


def curl_run(site, folder, with_sync):
    target = os.path.join(folder, "curl.swf")
    if os.path.exists(target):
        os.remove(target)
    subprocess.run(["sync"], check=True)
    peak_file = os.path.join(folder, "curl.peak")
    start = time.perf_counter()
    process = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_file,
                              "curl", "-s", "-f", "-o", target, site + "/client.swf"])
    if process.returncode != 0:
        raise RuntimeError(f"curl exited {process.returncode}")
    if with_sync:
        subprocess.run(["sync", target], check=True)
    took = time.perf_counter() - start
    if os.path.getsize(target) != SIZE:
        raise RuntimeError(f"curl stored {os.path.getsize(target)} bytes")
    with open(peak_file) as peak:
        return took, {"peak": int(peak.read().split()[-1])}


def main():
    build = benchlib.build_dir(sys.argv)
    with benchlib.StandIn(build) as standin, \
            benchlib.scratch("vorn-download-", os.environ.get("DISK_DIR", "/var/tmp")) as disk, \
            benchlib.scratch("vorn-download-", "/dev/shm") as shm:
        standin.reset(swf_size=SIZE)
        places = {"disk": disk, "memory": shm}
        for folder in places.values():
            benchlib.launcher_copy(build, os.path.join(folder, "app"))
            os.makedirs(os.path.join(folder, "home"))
        contenders = {"launcher-alone/disk": lambda: launcher_run(os.path.join(disk, "app"), os.path.join(disk, "home"), False, standin),
                       "launcher-notice/disk": lambda: launcher_run(os.path.join(disk, "app"), os.path.join(disk, "home"), False,
                                                                    standin, BIG_NOTICE)}
        for place, folder in places.items():
            contenders[f"launcher/{place}"] = (lambda f=folder: launcher_run(os.path.join(f, "app"), os.path.join(f, "home"), True, standin))
            contenders[f"curl/{place}"] = (lambda f=folder: curl_run(standin.update, f, False))
            contenders[f"curl+sync/{place}"] = (lambda f=folder: curl_run(standin.update, f, True))
        print(f"client file download, {SIZE >> 20} MiB, {ROUNDS} rounds after one warm-up; at start: {benchlib.load_note()}")
        results = benchlib.run_rounds(contenders, ROUNDS)
        print(f"at end: {benchlib.load_note()}")
        for place in places:
            mine = results[f"launcher/{place}"]
            print(f"onto {place}: launcher {benchlib.spread([t for t, _ in mine], ' s')}, "
                  f"curl -o {benchlib.spread([t for t, _ in results[f'curl/{place}']], ' s')}, "
                  f"curl -o + sync {benchlib.spread([t for t, _ in results[f'curl+sync/{place}']], ' s')}")
            for peer in ("curl", "curl+sync"):
                theirs = results[f"{peer}/{place}"]
                label = "curl -o" if peer == "curl" else "curl -o + sync"
                print(f"  time, launcher / {label}: {benchlib.spread(benchlib.ratios([t for t, _ in mine], [t for t, _ in theirs]), 'x')}")
            peers = results[f"curl/{place}"]
            print(f"  peak RSS: launcher {benchlib.spread([p['peak'] / 1024 for _, p in mine], ' MiB', 1)}, "
                  f"curl {benchlib.spread([p['peak'] / 1024 for _, p in peers], ' MiB', 1)}, "
                  f"launcher / curl {benchlib.spread(benchlib.ratios([p['peak'] for _, p in mine], [p['peak'] for _, p in peers]), 'x')}")
        for name, label in (("launcher/disk", "with the engine started"), ("launcher-alone/disk", "no display, download alone")):
            rows = [p for _, p in results[name]]
            print(f"launcher, {label}: time {benchlib.spread([t for t, _ in results[name]], ' s')}, "
                  f"peak RSS {benchlib.spread([p['peak'] / 1024 for p in rows], ' MiB', 1)}; at the downloaded line "
                  f"anonymous {benchlib.spread([p['anon'] / 1024 for p in rows], ' MiB', 1)}, "
                  f"file-backed {benchlib.spread([p['file'] / 1024 for p in rows], ' MiB', 1)}, "
                  f"PSS of the process tree {benchlib.spread([p['tree'] / 1024 for p in rows], ' MiB', 1)}")
        alone = [t for t, _ in results["launcher-alone/disk"]]
        print(f"  time, no display, with a 1 MB notice fetched during the download / with an empty one: "
              f"{benchlib.spread(benchlib.ratios([t for t, _ in results['launcher-notice/disk']], alone), 'x')}")
        print(f"  time, with the engine / alone: {benchlib.spread(benchlib.ratios([t for t, _ in results['launcher/disk']], alone), 'x')}")


if __name__ == "__main__":
    main()
