#!/usr/bin/env python3
"""New Project copy against cp -a on the same 2,000-file template, interleaved rounds.

    bench/bim/copy_bench.py build-bench/bin/tree_copy_tool [--rounds N] [--dir DIR]

The template is generated once under DIR (default /tmp/corvane-copy-bench): 2,000 files in
about 140 folders shaped like a practice's project template (mostly small office and CAD
templates, some larger ones), plus a few symbolic links. Each round runs, in an order that
rotates from round to round:
  cp -a            the peer
  cp -a; sync      the peer made as durable as our copy
  corvane          copy_tree_no_replace as New Project runs it (one syncfs before the rename)
  corvane no-sync  the same without the flush
Destinations are removed between runs (outside the timing); the page cache is warm after
the first round for every command alike. The copies are compared with cp -a's: names,
types, modes, sizes, modification times and link targets.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time


def make_template(root):
    if os.path.isdir(root):
        return
    rng = random.Random(2024)
    tmp = root + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    stages = ["00-Admin", "01-WIP", "02-Shared", "03-Published", "04-Archive", "05-Incoming"]
    disciplines = ["Architecture", "Structure", "MEP", "Landscape", "Interiors"]
    subs = ["Drawings", "Models", "Sheets", "Details", "Schedules", "Reports"]
    folders = []
    for st in stages:
        for d in disciplines:
            for s in subs[: rng.randint(3, 6)]:
                folders.append(os.path.join(tmp, st, d, s))
    for f in folders:
        os.makedirs(f, exist_ok=True)
    exts = [".dwg", ".docx", ".xlsx", ".pdf", ".rvt", ".txt", ".dotx", ".ctb"]
    t0 = 1_600_000_000
    for i in range(2000):
        r = rng.random()
        size = (rng.randint(0, 32 << 10) if r < 0.85 else
                rng.randint(32 << 10, 256 << 10) if r < 0.99 else
                rng.randint(1 << 20, 3 << 20))
        path = os.path.join(rng.choice(folders), "T-%04d%s" % (i, rng.choice(exts)))
        with open(path, "wb") as fh:
            fh.write(os.urandom(size))
        os.chmod(path, rng.choice([0o644, 0o640, 0o444, 0o755]))
        os.utime(path, ns=(t0 + i * 1000 * 10**9, t0 + i * 997 * 10**9 + 123456789))
    os.symlink("01-WIP", os.path.join(tmp, "wip"))
    os.symlink("../..", os.path.join(tmp, "01-WIP", "Architecture", "up"))
    os.symlink("/nowhere", os.path.join(tmp, "dangling"))
    for dirpath, _, _ in sorted(os.walk(tmp), reverse=True):
        os.utime(dirpath, (t0, t0 + 42))
    os.rename(tmp, root)


def listing(root):
    out = subprocess.run(["find", root, "-mindepth", "1", "-printf", "%P %y %m %s %T@ %l\n"],
                         check=True, capture_output=True, text=True).stdout
    lines = sorted(out.splitlines())
    # A link's size and a folder's size are the file system's, not the copy's.
    return [" ".join(l.split(" ")[:3] + l.split(" ")[4:]) if l.split(" ")[1] in "dl" else l
            for l in lines]


def run(cmd, dest, sync=False):
    shutil.rmtree(dest, ignore_errors=True)
    subprocess.run(["sync"], check=True)
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    if sync:
        subprocess.run(["sync"], check=True)
    return (time.perf_counter() - t) * 1000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--dir", default="/tmp/corvane-copy-bench")
    a = ap.parse_args()
    src = os.path.join(a.dir, "Template")
    os.makedirs(a.dir, exist_ok=True)
    make_template(src)
    files = sum(len(f) for _, _, f in os.walk(src))
    size = sum(os.path.getsize(os.path.join(d, n)) for d, _, fs in os.walk(src) for n in fs
               if not os.path.islink(os.path.join(d, n)))
    dst = os.path.join(a.dir, "out")
    peers = {
        "cp -a": lambda: run(["cp", "-a", src, dst], dst),
        "cp -a; sync": lambda: run(["cp", "-a", src, dst], dst, sync=True),
        "corvane": lambda: run([a.tool, src, dst], dst),
        "corvane no-sync": lambda: run([a.tool, src, dst, "--no-sync"], dst),
    }
    names = list(peers)
    # Same result as cp -a.
    peers["cp -a"]()
    reference = listing(dst)
    peers["corvane"]()
    if listing(dst) != reference:
        print("the copy differs from cp -a's", file=sys.stderr)
        return 1
    times = {n: [] for n in names}
    for r in range(a.rounds):
        order = names[r % len(names):] + names[: r % len(names)]
        for n in order:
            times[n].append(peers[n]())
    shutil.rmtree(dst, ignore_errors=True)
    print("Template: %d entries, %d files, %.1f MB; %d rounds, median ms (min, max)\n"
          % (len(reference), files, size / 1e6, a.rounds))
    print("| command | median ms | min | max |\n|---|---|---|---|")
    for n in names:
        print("| %s | %.0f | %.0f | %.0f |" % (n, statistics.median(times[n]), min(times[n]),
                                              max(times[n])))
    ratio = lambda x, y: statistics.median(a / b for a, b in zip(times[x], times[y]))
    print("\nper-round ratios, median: corvane / cp -a %.2f; corvane / (cp -a; sync) %.2f; "
          "corvane no-sync / cp -a %.2f" % (ratio("corvane", "cp -a"),
                                             ratio("corvane", "cp -a; sync"),
                                             ratio("corvane no-sync", "cp -a")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
