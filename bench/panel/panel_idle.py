#!/usr/bin/env python3
"""Idle cost of the tray process with the panel open: CPU, wake-ups (context switches of
all its threads) per second and resident memory, sampled over a quiet minute.

    xvfb-run -a -s "-screen 0 1600x1000x24" bench/panel/panel_idle.py [path/to/corvane] \
        [--pins 200] [--idle 60]

Starts `corvane --restarted` (the panel opens at start) in a temporary home with that many
pinned folders, lets it settle for 10 s, then measures.
"""
import argparse, json, os, subprocess, sys, tempfile, time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tray"))
from watch_latency import proc_stats  # noqa: E402

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("exe", nargs="?", default="build/bin/corvane")
    ap.add_argument("--pins", type=int, default=200)
    ap.add_argument("--idle", type=float, default=60.0)
    args = ap.parse_args()
    root = Path(tempfile.mkdtemp(prefix="corvane-panel-idle-"))
    appdata = root / "appdata" / "Mereholt" / "CorvaneByMereholt"
    appdata.mkdir(parents=True)
    pins = []
    for i in range(args.pins):
        folder = root / "work" / f"d{i % 4}" / "Projects" / f"{1000 + i % 5} - Job" / f"Folder {i}"
        folder.mkdir(parents=True)
        pins.append({"path": str(folder), "label": None})
    config = {"max_shortcuts": 10, "pinned": pins, "pinned_files": [], "bim_inbox": "",
              "project_roots": [str(root / "work" / f"d{d}" / "Projects") for d in range(4)],
              "panel": {"geometry": "280x700+1200+100", "always_on_top": False,
                        "theme": "dark", "sash_pos": None, "eye_saver": False,
                        "collapsed_drives": {}}}
    (appdata / "config.json").write_text(json.dumps(config, indent=2))
    env = dict(os.environ, HOME=str(root / "home"), APPDATA=str(root / "appdata"),
               XDG_CONFIG_HOME=str(root / "home/.config"), XDG_DATA_HOME=str(root / "home/.local/share"))
    proc = subprocess.Popen([args.exe, "--restarted"], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        time.sleep(10)
        cpu0, _, sw0 = proc_stats(proc.pid)
        t0 = time.monotonic()
        time.sleep(args.idle)
        cpu1, rss, sw1 = proc_stats(proc.pid)
        span = time.monotonic() - t0
        print(f"pins {args.pins}, panel open, {span:.0f} s idle: "
              f"cpu {100 * (cpu1 - cpu0) / span:.3f} % of a core, "
              f"{(sw1 - sw0) / span:.1f} wake-ups/s, rss {rss / 1024:.1f} MiB")
    finally:
        proc.terminate()
        proc.wait(10)

if __name__ == "__main__":
    main()
