#!/usr/bin/env python3
"""The office index service on a real tree, against find, in one run.

usage: bench_indexd.py BIN_DIR DATA_DIR ROOT RUNS   (scripts/bench-indexd runs it)

Per round, with ROOT as one root and with the folders below it as several roots: `find`
over the roots (warm cache), the service's first build into an empty database
(`corvane-indexd --once`, the walk's seconds as it logs them: listing, metadata, COPY into
staging and the merge, up to the end of the walk), then a re-walk of the unchanged tree.
Then the database's bytes per row (table, indexes) beside the local store's file.
Prints Markdown."""
import glob, os, re, shutil, statistics, subprocess, sys, time

bin_dir, data, root, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
indexd = os.path.join(bin_dir, "corvane-indexd")
tool = os.path.join(bin_dir, "index_bench_tool")
med = statistics.median
shutil.rmtree(data, ignore_errors=True)
os.makedirs(data)
pg_bin = sorted(glob.glob("/usr/lib/postgresql/*/bin"))[-1]
pg_dir = os.path.join(data, "pg")
os.makedirs(pg_dir)
as_server = []
if os.geteuid() == 0:  # PostgreSQL refuses to run as root
    os.chown(data, 65534, 65534)
    os.chown(pg_dir, 65534, 65534)
    as_server = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
subprocess.run(as_server + [f"{pg_bin}/initdb", "-D", f"{pg_dir}/data", "-U", "bench",
                            "--auth=trust", "-E", "UTF8", "--locale=C.UTF-8"],
               check=True, stdout=subprocess.DEVNULL)
subprocess.run(as_server + [f"{pg_bin}/pg_ctl", "-D", f"{pg_dir}/data", "-l", f"{pg_dir}/log",
                            "-o", f"-k {pg_dir} -c listen_addresses=''", "-w", "start"],
               check=True, stdout=subprocess.DEVNULL)


def psql(sql, db="postgres"):
    return subprocess.run([f"{pg_bin}/psql", "-X", "-qAt", "-h", pg_dir, "-U", "bench", "-d", db,
                           "-c", sql], check=True, capture_output=True, text=True).stdout.strip()


def conf(roots):
    text = (f"[database]\nconnection = host={pg_dir} dbname=bench user=bench\n"
            "[service]\nname = bench\nserver = BENCH\nwatch = off\npdf_text = no\n")
    for i, r in enumerate(roots):
        text += f"[root]\npath = {r}\nshare = S{i}\n"
    path = os.path.join(data, "indexd.conf")
    with open(path, "w") as f:
        f.write(text)
    return path


def find(roots):
    t = time.perf_counter()
    subprocess.run(["find"] + roots, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t


def service(roots):
    """Seconds of the walks the service logs, and of the whole run (start, connect, schema)."""
    t = time.perf_counter()
    p = subprocess.run([indexd, "--config", conf(roots), "--once"], capture_output=True, text=True)
    wall = time.perf_counter() - t
    if p.returncode != 0:
        sys.exit(p.stderr)
    walks = [float(m) for m in re.findall(r"walk of .*?, ([0-9.]+) s$", p.stderr, re.M)]
    files = sum(int(m) for m in re.findall(r"walk of .*?: (\d+) files", p.stderr))
    return sum(walks), wall, files


try:
    many = sorted(os.path.join(root, d) for d in os.listdir(root)
                  if os.path.isdir(os.path.join(root, d)) and not os.path.islink(os.path.join(root, d)))
    shapes = {"one root": [root], f"{len(many)} roots": many}
    find([root])  # warm the cache
    res = {k: {"find": [], "build": [], "rewalk": [], "build_wall": []} for k in shapes}
    rows = {}
    for _ in range(runs):
        for name, roots in shapes.items():
            psql("DROP DATABASE IF EXISTS bench")
            psql("CREATE DATABASE bench TEMPLATE template0 ENCODING 'UTF8'")
            r = res[name]
            r["find"].append(find(roots))
            walk, wall, rows[name] = service(roots)
            r["build"].append(walk)
            r["build_wall"].append(wall)
            r["find"].append(find(roots))
            r["rewalk"].append(service(roots)[0])

    print(f"## corvane-indexd on {root} ({runs} rounds, medians)\n")
    print("| roots | files | find | first build | ratio | re-walk | ratio | build, whole run |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for name, r in res.items():
        f = med(r["find"])
        print(f"| {name} | {rows[name]:,} | {f:.2f} s | {med(r['build']):.2f} s | "
              f"{med(r['build']) / f:.2f}× | {med(r['rewalk']):.2f} s | {med(r['rewalk']) / f:.2f}× | "
              f"{med(r['build_wall']):.2f} s |")

    # The database as the one-root build left it, beside the local store of the same tree.
    psql("DROP DATABASE IF EXISTS bench")
    psql("CREATE DATABASE bench TEMPLATE template0 ENCODING 'UTF8'")
    service([root])
    psql("VACUUM ANALYZE", "bench")
    n = int(psql("SELECT count(*) FROM office_files", "bench"))
    table = int(psql("SELECT pg_table_size('office_files')", "bench"))
    idx = int(psql("SELECT pg_indexes_size('office_files')", "bench"))
    local = os.path.join(data, "local.db")
    subprocess.run([tool, "build", root, local], check=True, stdout=subprocess.DEVNULL)
    local_bytes = sum(os.path.getsize(p) for p in glob.glob(local + "*"))
    local_rows = int(subprocess.run(["sqlite3", local, "SELECT count(*) FROM files"],
                                    capture_output=True, text=True).stdout or 0) or n
    print(f"\n| store | rows | bytes per row | of which table | of which indexes |")
    print("|---|---:|---:|---:|---:|")
    print(f"| office (PostgreSQL) | {n:,} | {(table + idx) / n:.0f} | {table / n:.0f} | {idx / n:.0f} |")
    print(f"| local (SQLite, whole file) | {local_rows:,} | {local_bytes / local_rows:.0f} | | |")
finally:
    subprocess.run(as_server + [f"{pg_bin}/pg_ctl", "-D", f"{pg_dir}/data", "-m", "fast", "-w", "stop"],
                   stdout=subprocess.DEVNULL)
