#!/usr/bin/env python3
"""Latency from a recent-items change to the shortcut on disk, and the idle cost of the
running tray process.

    bench/tray/watch_latency.py [path/to/corvane] [--runs 50] [--idle 60]

Starts the tray process (offscreen) in a temporary home, then 50 times: creates a new
folder, records it as used in the freedesktop recently-used list (replaced whole, as
desktop programs do) and waits for its shortcut in the quick-access Recent folder. Then
the process sits idle while its resident memory, CPU time and context switches (each one
a wake-up) are sampled.
"""
import argparse, os, statistics, subprocess, sys, tempfile, time
from pathlib import Path
from urllib.parse import quote

def proc_stats(pid):
    ticks = os.sysconf("SC_CLK_TCK")
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    rss = switches = 0
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            rss = int(line.split()[1])
    for task in Path(f"/proc/{pid}/task").iterdir():
        for line in (task / "status").read_text().splitlines():
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                switches += int(line.split()[1])
    return cpu, rss, switches

def write_xbel(path, entries):
    body = "".join(
        f'<bookmark href="file://{quote(str(p))}" modified="{t}" visited="{t}"/>\n'
        for p, t in entries)
    tmp = path.with_suffix(".tmp")
    tmp.write_text(f'<?xml version="1.0"?>\n<xbel version="1.0">\n{body}</xbel>\n')
    os.replace(tmp, path)

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("exe", nargs="?", default="build/bin/corvane")
    ap.add_argument("--runs", type=int, default=50)
    ap.add_argument("--idle", type=float, default=60.0)
    args = ap.parse_args()
    root = Path(tempfile.mkdtemp(prefix="corvane-bench-"))
    home, work = root / "home", root / "work"
    share = home / ".local/share"
    share.mkdir(parents=True)
    work.mkdir()
    env = dict(os.environ, HOME=str(home), APPDATA=str(root / "appdata"),
               XDG_DATA_HOME=str(share), XDG_CONFIG_HOME=str(home / ".config"),
               XDG_CACHE_HOME=str(home / ".cache"), TMPDIR=str(root / "tmp"),
               QT_QPA_PLATFORM="offscreen")
    (root / "tmp").mkdir()
    proc = subprocess.Popen([args.exe], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        recent_dir = home / "CorvaneByMereholt" / "Recent"
        paste = home / "CorvaneByMereholt" / "+ Paste shortcut here.desktop"
        while not paste.exists():
            time.sleep(0.01)
        time.sleep(0.5)
        xbel = share / "recently-used.xbel"
        entries, latencies = [], []
        for i in range(args.runs):
            folder = work / f"Job {i:03d}"
            folder.mkdir()
            stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(1_800_000_000 + i)) + "Z"
            entries.insert(0, (folder, stamp))
            shortcut = recent_dir / f"Local - Job {i:03d}"
            start = time.perf_counter()
            write_xbel(xbel, entries[:40])
            while not shortcut.is_symlink():
                time.sleep(0.001)
            latencies.append((time.perf_counter() - start) * 1000)
            time.sleep(0.35)  # let the previous burst settle
        latencies.sort()
        print(f"change -> shortcut on disk over {args.runs} runs: "
              f"median {statistics.median(latencies):.0f} ms, worst {latencies[-1]:.0f} ms "
              f"(best {latencies[0]:.0f} ms; the debounce alone is 300 ms)")

        cpu0, rss0, sw0 = proc_stats(proc.pid)
        time.sleep(args.idle)
        cpu1, rss1, sw1 = proc_stats(proc.pid)
        print(f"idle {args.idle:.0f} s: resident {rss1 / 1024:.1f} MiB, "
              f"CPU {(cpu1 - cpu0) * 1000:.0f} ms ({(cpu1 - cpu0) / args.idle * 100:.3f} %), "
              f"{(sw1 - sw0) / args.idle:.2f} wake-ups/s ({sw1 - sw0} context switches)")
    finally:
        proc.terminate()
        proc.wait(10)
        subprocess.run(["rm", "-rf", str(root)])

if __name__ == "__main__":
    sys.exit(main())
