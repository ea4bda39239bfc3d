#!/usr/bin/env python3
"""CPU and wake-ups of the running tray process with the panel open: idle with eye rest off,
idle with eye rest on (a work period pending), and during a break (the overlay redrawn
every 50 ms). The three take turns, round after round, so the machine's load hits them alike.

    bench/panel/eye_cost.py path/to/corvane [--rounds 3] [--seconds 15]

Needs DISPLAY with a window manager (scripts/bench-panel provides one). Each sample starts
the program in a temporary home with `--restarted`, which opens the panel, lets it settle,
then reads the process's CPU time and its context switches (each one a wake-up) from /proc
over the sampling window.
"""
import argparse, json, os, statistics, subprocess, tempfile, time
from pathlib import Path

def proc_stats(pid):
    ticks = os.sysconf("SC_CLK_TCK")
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    switches = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            for line in (task / "status").read_text().splitlines():
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(line.split()[1])
        except FileNotFoundError:
            pass  # a worker thread ended meanwhile
    return cpu, switches

def sample(exe, scenario, seconds):
    with tempfile.TemporaryDirectory() as home:
        appdata = Path(home) / "appdata"
        cfg_dir = appdata / "Mereholt" / "CorvaneByMereholt"
        cfg_dir.mkdir(parents=True)
        eye_on = scenario != "eye off"
        (cfg_dir / "config.json").write_text(json.dumps({"panel": {"eye_saver": eye_on}}))
        env = dict(os.environ, HOME=home, APPDATA=str(appdata), QT_QPA_PLATFORM="xcb",
                   XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share")
        if scenario == "break":
            env.update(CORVANE_EYE_WORK_MS="1500", CORVANE_EYE_BREAK_SECS=str(seconds + 30))
        proc = subprocess.Popen([exe, "--restarted"], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            log = cfg_dir / "corvane.log"
            deadline = time.time() + 20
            wanted = "eye: break fired" if scenario == "break" else "started"
            while time.time() < deadline and not (log.exists() and wanted in log.read_text()):
                time.sleep(0.1)
            time.sleep(3)  # start-up work (first rebuild, panel layout) settles
            cpu0, sw0 = proc_stats(proc.pid)
            t0 = time.time()
            time.sleep(seconds)
            cpu1, sw1 = proc_stats(proc.pid)
            wall = time.time() - t0
            return 100 * (cpu1 - cpu0) / wall, (sw1 - sw0) / wall
        finally:
            proc.terminate()
            proc.wait(10)

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("exe")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=15)
    args = ap.parse_args()
    scenarios = ["eye off", "eye on", "break"]
    results = {s: [] for s in scenarios}
    for r in range(args.rounds):
        for s in scenarios[r % 3:] + scenarios[:r % 3]:
            results[s].append(sample(args.exe, s, args.seconds))
    print("| panel open | CPU % of a core (median) | wake-ups/s (median) | samples |")
    print("|---|---|---|---|")
    for s in scenarios:
        cpu = statistics.median(v[0] for v in results[s])
        wake = statistics.median(v[1] for v in results[s])
        print(f"| {s} | {cpu:.2f} | {wake:.1f} | {len(results[s])} x {args.seconds:.0f} s |")

if __name__ == "__main__":
    main()
