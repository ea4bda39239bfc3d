#!/usr/bin/env python3
"""Time of `corvane --open-lnk` from process start to the opener's call, beside peers.

    bench/tray/open_lnk_latency.py [path/to/corvane] [--runs 40]

In a temporary home whose default folder handler is a stand-in file manager (a tiny C
program, built here with cc, that only notes the time it started), a pinned folder gives a
real shortcut. Each round runs, in turn:
  open-lnk    corvane --open-lnk <folder shortcut>: read the shortcut, decide, start the
              file manager on the folder, exit;
  version     corvane --version: the same executable starting and ending with no work;
  xdg-open    xdg-open <folder>: the desktop's own opener on the folder itself;
  gio-open    gio open <folder>: GLib's opener on the folder itself.
Figures: "to file manager" is from starting the process to the stand-in file manager's
first instruction (the opener's call plus the start of the program it launches);
"whole run" is the process from start to exit; CPU is user + system time of the process
and its waited-for children, which a busy machine inflates less. Medians of interleaved
rounds, and each peer's ratio to --open-lnk round by round.
"""
import argparse, os, statistics, subprocess, sys, tempfile, time
from pathlib import Path


STANDIN = r"""
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
int main(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    FILE *f = fopen(getenv("STANDIN_LOG"), "w");
    if (f) { fprintf(f, "%lld\n", (long long)t.tv_sec * 1000000000LL + t.tv_nsec); fclose(f); }
    return 0;
}
"""


def timed(cmd, env, log):
    log.unlink(missing_ok=True)
    before = os.times()
    t0 = time.time_ns()
    start = time.perf_counter()
    subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=False)
    whole = (time.perf_counter() - start) * 1000.0
    after = os.times()
    cpu = ((after.children_user - before.children_user) +
           (after.children_system - before.children_system)) * 1000.0
    started = float("nan")
    for _ in range(400):  # the file manager is started detached: it may come a bit later
        if log.exists() and log.read_text().strip():
            started = (int(log.read_text()) - t0) / 1e6
            break
        time.sleep(0.005)
    return started, whole, cpu


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("corvane", nargs="?", default="build/bin/corvane")
    ap.add_argument("--runs", type=int, default=40)
    args = ap.parse_args()
    exe = str(Path(args.corvane).resolve())

    with tempfile.TemporaryDirectory() as tmp:
        home = Path(tmp) / "home"
        folder = Path(tmp) / "Projects" / "1234 - Tower" / "Drawings"
        folder.mkdir(parents=True)
        apps = home / ".local/share/applications"
        apps.mkdir(parents=True)
        standin = Path(tmp) / "standin-fm"
        (Path(tmp) / "standin.c").write_text(STANDIN)
        subprocess.run(["cc", "-O2", "-o", str(standin), str(Path(tmp) / "standin.c")],
                       check=True)
        log = Path(tmp) / "standin.log"
        (apps / "standin-fm.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Stand-in file manager\n"
            f"Exec={standin} %U\nMimeType=inode/directory;\n")
        (home / ".config").mkdir(parents=True)
        (home / ".config/mimeapps.list").write_text(
            "[Default Applications]\ninode/directory=standin-fm.desktop;\n")
        env = {"HOME": str(home), "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8",
               "QT_QPA_PLATFORM": "offscreen", "XDG_RUNTIME_DIR": tmp,
               # xdg-open hands a file to a desktop entry only when it sees a display.
               "DISPLAY": ":none", "STANDIN_LOG": str(log)}
        subprocess.run([exe, "--pin", str(folder)], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        lnk = home / "CorvaneByMereholt" / "Local" / "Drawings.lnk"
        if not lnk.exists():
            sys.exit(f"no shortcut written at {lnk}")

        peers = {
            "open-lnk": [exe, "--open-lnk", str(lnk)],
            "version": [exe, "--version"],
            "xdg-open": ["xdg-open", str(folder)],
            "gio-open": ["gio", "open", str(folder)],
        }
        for cmd in peers.values():  # warm the caches once
            timed(cmd, env, log)
        times = {name: [] for name in peers}
        for _ in range(args.runs):
            for name, cmd in peers.items():
                times[name].append(timed(cmd, env, log))

    def median(values):
        values = [v for v in values if v == v]  # without NaN: no file manager started
        return statistics.median(values) if values else float("nan")

    base = times["open-lnk"]
    print(f"runs: {args.runs}, load average at the end: {os.getloadavg()[0]:.2f}")
    print("| command | to file manager, median ms | p90 ms | whole run ms | CPU ms "
          "| ratio to open-lnk (to file manager; whole run) |")
    print("|---|---|---|---|---|---|")
    for name, values in times.items():
        started = [v[0] for v in values]
        ok = sorted(v for v in started if v == v)
        p90 = ok[int(0.9 * (len(ok) - 1))] if ok else float("nan")
        r_started = median(a[0] / b[0] for a, b in zip(values, base))
        r_whole = median(a[1] / b[1] for a, b in zip(values, base))
        print(f"| {name} | {median(started):.1f} | {p90:.1f} | {median(v[1] for v in values):.1f} "
              f"| {median(v[2] for v in values):.0f} | {r_started:.2f}; {r_whole:.2f} |")


if __name__ == "__main__":
    main()
