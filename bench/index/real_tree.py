#!/usr/bin/env python3
"""The file index on a real tree, against its peers in the same run.

usage: real_tree.py BIN_DIR DATA_DIR ROOT RUNS   (scripts/bench-index --real runs it)

- Name build of ROOT against `find` and plocate's `updatedb`, a re-walk, and a build of the
  folders below ROOT as several roots against find over them, in interleaved rounds, so a
  change in the machine's load hits all of them alike; ratios are taken round by round; the
  seconds of each phase of the builds.
- The database's size by table and index (sqlite3's dbstat).
- The content pass over a sample of ROOT's PDFs (every 12th by size, or every
  $CORVANE_BENCH_PDF_EVERY-th, as links in a folder of their own) on one worker and on one
  per core, in turn, with the stored rows compared.
- PDF text against pdftotext and mutool in interleaved chunks, with the normalisation's share.
- The memory of a run of the search manager over three roots, phase by phase.
- Queries drawn by class from the real names and the stored texts (real_queries.py), each
  run accelerated and as the plain SQL in turn, results compared; plocate for the classes
  that search whole paths.
Everything lands in DATA_DIR; prints Markdown."""
import json, os, resource, shutil, sqlite3, statistics, subprocess, sys, time

bin_dir, data, root, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
tool = os.path.join(bin_dir, "index_bench_tool")
here = os.path.dirname(os.path.abspath(__file__))
os.makedirs(data, exist_ok=True)
db = os.path.join(data, "real.db")
med = statistics.median


def timed(cmd, check=True):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.perf_counter()
    subprocess.run(cmd, check=check, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - t
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), \
        after.ru_maxrss


def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(len(v) * p))] if v else 0.0


print("# Index on a real tree (%s)" % time.strftime("%Y-%m-%d %H:%M"))
files = int(subprocess.run("find '%s' -type f | wc -l" % root, shell=True, capture_output=True,
                           text=True).stdout)
print("root %s: %d files; machine: %d cores, load %.2f at start"
      % (root, files, os.cpu_count(), os.getloadavg()[0]))

# --- name build -------------------------------------------------------------------------
# One root, and the folders directly below it as several roots, which is how a user's project
# roots are; each against find over the same roots. The build is what the program does before
# it says the names are ready: the walk with its writes, the index sorts of a first walk, and
# the names taken into memory.
build_db = os.path.join(data, "build.db")
plocate_db = os.path.join(data, "updatedb.plocate")
subroots = sorted(os.path.join(root, d) for d in os.listdir(root)
                  if os.path.isdir(os.path.join(root, d))
                  and not os.path.islink(os.path.join(root, d)))
find_cmd = ["sh", "-c", "find '%s' -printf '%%p %%s %%T@\\n' > /dev/null" % root]
find_n_cmd = ["sh", "-c", "find %s -printf '%%p %%s %%T@\\n' > /dev/null"
              % " ".join("'%s'" % r for r in subroots)]
build_cmd = [tool, "build", root, build_db]
build_n_cmd = [tool, "build"] + subroots + [build_db + "-n"]
rewalk_cmd = [tool, "rewalk", root, build_db]
updatedb_cmd = ["updatedb", "--database-root", root, "--output", plocate_db,
                "--require-visibility", "no"]
have_updatedb = shutil.which("updatedb") is not None
cmds = [find_cmd, build_cmd, rewalk_cmd] + ([updatedb_cmd] if have_updatedb else []) + \
    [find_n_cmd, build_n_cmd]
names = ["find -printf", "corvane build", "corvane re-walk"] + \
    (["plocate updatedb"] if have_updatedb else []) + \
    ["find -printf, %d roots" % len(subroots), "corvane build, %d roots" % len(subroots)]
peer = {c: (len(cmds) - 2 if c >= len(cmds) - 2 else 0) for c in range(len(cmds))}
phase_names = ["walk", "writes", "trigrams", "indexes", "catalogue", "total"]
phases = {1: [], len(cmds) - 1: []}


def timed_build(i, c):
    """Times one command; for a build, also reads its phase line."""
    if i not in phases:
        return timed(c)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.perf_counter()
    err = subprocess.run(c, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True).stderr
    wall = time.perf_counter() - t
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    for line in err.splitlines():
        if line.startswith("phases "):
            w = line.split()[1:]
            phases[i].append({w[k]: float(w[k + 1]) for k in range(0, len(w), 2)})
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), 0


for c in cmds:
    timed(c)  # warm-up: page cache, dentries
rounds = []
for _ in range(runs):
    rounds.append([timed_build(i, c) for i, c in enumerate(cmds)])
print("\n## Name build of %s (median of %d interleaved rounds, warm cache; load %.2f)"
      % (root, runs, os.getloadavg()[0]))
print("| command | wall s | cpu s | ratio to find (median, min-max) |\n|---|---|---|---|")
for i, c in enumerate(cmds):
    ratios = sorted(r[i][0] / r[peer[i]][0] for r in rounds)
    print("| %s | %.2f | %.2f | %.2fx (%.2f-%.2f) |" % (
        names[i], med(r[i][0] for r in rounds), med(r[i][1] for r in rounds), med(ratios),
        ratios[0], ratios[-1]))
print("\nWhere a build's time goes, median seconds (the writes run beside the walk):")
print("| build | " + " | ".join(phase_names) + " |\n|---|" + "---|" * len(phase_names))
for i, label in ((1, "one root"), (len(cmds) - 1, "%d roots" % len(subroots))):
    print("| %s | " % label + " | ".join(
        "%.2f" % med(p.get(k, 0) for p in phases[i]) for k in phase_names) + " |")
out = subprocess.run(["/usr/bin/time", "-v", tool, "build", root, db], capture_output=True,
                     text=True)
rss = [l for l in out.stderr.splitlines() if "Maximum resident" in l]
print("peak memory of a build: %s MiB" % (int(rss[0].split()[-1]) // 1024 if rss else "?"))

# --- database size ----------------------------------------------------------------------
con = sqlite3.connect(db)
total = os.path.getsize(db)
print("\n## Database: %.1f MiB for %d rows (%.0f bytes a row)" % (
    total / 2**20, con.execute("SELECT count(*) FROM files").fetchone()[0],
    total / max(1, con.execute("SELECT count(*) FROM files").fetchone()[0])))
try:
    print("| table or index | MiB |\n|---|---|")
    for name, size in con.execute("SELECT name, sum(pgsize) FROM dbstat GROUP BY name "
                                  "ORDER BY 2 DESC LIMIT 12"):
        print("| %s | %.1f |" % (name, size / 2**20))
except sqlite3.OperationalError:
    pass
con.close()
if have_updatedb:
    print("plocate's database of the same tree: %.1f MiB" % (os.path.getsize(plocate_db) / 2**20))

# --- content pass: one worker against one per core --------------------------------------
pdfs = sorted((os.path.getsize(p), p) for p in subprocess.run(
    ["find", root, "-type", "f", "-iname", "*.pdf"], capture_output=True,
    text=True).stdout.split("\n") if p and os.path.isfile(p))
sample_dir = os.path.join(data, "pdf-sample")
shutil.rmtree(sample_dir, ignore_errors=True)
os.makedirs(sample_dir)
every = int(os.environ.get("CORVANE_BENCH_PDF_EVERY", "12"))
sample = pdfs[::every]
for i, (_, p) in enumerate(sample):
    os.symlink(p, os.path.join(sample_dir, "%05d-%s" % (i, os.path.basename(p))))
pages_note = ""
passes = {1: [], 0: []}
stored = {}
for _ in range(max(1, runs // 3)):
    for workers in (1, 0):
        cdb = os.path.join(data, "content-%d.db" % workers)
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(cdb + suffix):
                os.remove(cdb + suffix)
        subprocess.run([tool, "build", sample_dir, cdb], check=True, stderr=subprocess.DEVNULL)
        t = time.perf_counter()
        res = subprocess.run([tool, "content", cdb, str(workers)], check=True,
                             capture_output=True, text=True).stdout.split()
        passes[workers].append(time.perf_counter() - t)
        c = sqlite3.connect(cdb)
        stored[workers] = sorted(c.execute("SELECT d.path, d.status, c.text FROM content_done d "
                                           "LEFT JOIN content c ON c.path = d.path"))
        c.close()
one, many = med(passes[1]), med(passes[0])
print("\n## Content pass over %d PDFs (every %dth of %d by size), median of %d" % (
    len(sample), every, len(pdfs), len(passes[1])))
print("| workers | seconds |\n|---|---|")
print("| 1 | %.1f |\n| one per core (%d) | %.1f |" % (one, os.cpu_count(), many))
print("speed-up %.2fx; stored rows identical: %s" % (one / many, stored[1] == stored[0]))

# --- PDF text against pdftotext and mutool ---------------------------------------------
# Every $CORVANE_BENCH_PEER_EVERY-th PDF by size (default 8), in chunks of 25 that each run
# ours (one process, one thread: extraction and its normalisation), then pdftotext and
# `mutool draw -F txt` with a process per file, so a change of load hits all three alike.
peer_every = int(os.environ.get("CORVANE_BENCH_PEER_EVERY", "8"))
peer_pdfs = [p for _, p in pdfs[::peer_every]]
tot = {"ours": [0.0, 0.0], "pdftotext": [0.0, 0.0], "mutool": [0.0, 0.0]}
ext_s = whole_s = 0.0
chunk_list = os.path.join(data, "pdf-chunk.txt")
for k in range(0, len(peer_pdfs), 25):
    part = peer_pdfs[k:k + 25]
    with open(chunk_list, "w") as f:
        f.write("\n".join(part) + "\n")
    for name in ("ours", "pdftotext", "mutool"):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        t = time.perf_counter()
        if name == "ours":
            w = subprocess.run([tool, "extract", chunk_list], capture_output=True,
                               text=True).stdout.split()
            ext_s += float(w[1])
            whole_s += float(w[3])
        else:
            for p in part:
                cmd = (["pdftotext", p, "/dev/null"] if name == "pdftotext" else
                       ["mutool", "draw", "-F", "txt", "-o", "/dev/null", p])
                subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        tot[name][0] += time.perf_counter() - t
        tot[name][1] += (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
print("\n## PDF text, %d PDFs (every %dth by size), totals; load %.2f"
      % (len(peer_pdfs), peer_every, os.getloadavg()[0]))
print("| extractor | wall s | cpu s | ratio to pdftotext (wall) |\n|---|---|---|---|")
for name, label in (("ours", "corvane (one thread, text fit to search)"),
                    ("pdftotext", "pdftotext, a process per file"),
                    ("mutool", "mutool draw -F txt, a process per file")):
    print("| %s | %.1f | %.1f | %.2f |" % (label, tot[name][0], tot[name][1],
                                           tot[name][0] / tot["pdftotext"][0]))
print("corvane/mutool %.2f; normalising each whole text at once, as before, would add %.2f s "
      "(%.3f of the extraction)" % (tot["ours"][0] / tot["mutool"][0], whole_s,
                                   whole_s / max(ext_s, 1e-9)))

# --- memory of a tray's run ------------------------------------------------------------
# The search manager's run over three roots (by default ROOT/lib, ROOT/src and a folder of
# links to every 6th PDF, about 110,000 files and 640 PDFs on /usr), with the memory at the
# start and peak of each phase and at idle.
tray_pdfs = os.path.join(data, "tray-pdfs")
shutil.rmtree(tray_pdfs, ignore_errors=True)
os.makedirs(tray_pdfs)
for i, (_, p) in enumerate(pdfs[::6]):
    os.symlink(p, os.path.join(tray_pdfs, "%05d-%s" % (i, os.path.basename(p))))
tray_roots = os.environ.get("CORVANE_BENCH_TRAY_ROOTS", "%s/lib %s/src" % (root, root)).split()
tray_roots = [r for r in tray_roots if os.path.isdir(r)] + [tray_pdfs]
appdata = os.path.join(data, "tray-appdata")
os.makedirs(appdata, exist_ok=True)
res = subprocess.run([tool, "tray", os.path.join(data, "tray.db")] + tray_roots,
                     capture_output=True, text=True, env=dict(os.environ, APPDATA=appdata))
print("\n## Memory of a run of the search manager over %s; load %.2f"
      % (", ".join(tray_roots), os.getloadavg()[0]))
print(res.stdout.rstrip())

# The texts of the sample go into the real database for the text and content classes.
shutil.copy(os.path.join(data, "content-0.db"), os.path.join(data, "texts.db"))
con = sqlite3.connect(db)
con.execute("ATTACH ? AS t", (os.path.join(data, "texts.db"),))
con.execute("DELETE FROM content")
con.execute("INSERT INTO content (path, text) SELECT f.path, c.text FROM t.content c "
            "JOIN t.files tf ON tf.path = c.path JOIN files f ON f.name = substr(tf.name, 7) "
            "AND f.size = tf.size")
con.commit()
texts = con.execute("SELECT count(*), sum(length(text)) FROM content").fetchone()
lig = con.execute("SELECT count(*) FROM content WHERE text GLOB '*[ﬀﬁﬂﬃﬄ]*'").fetchone()[0]
con.close()
print("texts in the database: %d (%.1f M characters); texts holding a ligature: %d"
      % (texts[0], (texts[1] or 0) / 1e6, lig))

# --- queries ----------------------------------------------------------------------------
qlist = os.path.join(data, "queries.tsv")
with open(qlist, "w") as f:
    subprocess.run([sys.executable, os.path.join(here, "real_queries.py"), db, "60"], stdout=f,
                   check=True)
# As a run does once the names are ready: the trigram tables filled.
subprocess.run([tool, "fill", db], check=True)
res = subprocess.run([tool, "queries", db, qlist], capture_output=True, text=True)
per = {}
mismatch = 0
rows = []
for line in res.stdout.splitlines():
    f = line.split("\t")
    cls, accel, plain, same = f[0], float(f[1]), float(f[2]), f[4] == "1"
    mismatch += not same
    per.setdefault(cls, ([], []))
    per[cls][0].append(accel)
    per[cls][1].append(plain)
    rows.append(f)

# plocate over the same tree for the classes that search whole paths with one keyword.
ploc = {}
if have_updatedb:
    for f in rows:
        if f[6] == "combined" and f[7] == "" and f[8] and f[9] == "":
            w = timed(["plocate", "-d", plocate_db, "-i", "-l", "100", f[8]], False)[0] * 1000
            ploc.setdefault(f[0], []).append(w)

print("\n## Queries, ms (p50 / p95 / max), limit 100; load %.2f at the end" % os.getloadavg()[0])
print("| class | n | corvane | plain SQL | slower than plain | plocate -i -l 100 |")
print("|---|---|---|---|---|---|")
for cls in sorted(per):
    a, p = per[cls]
    pl = ploc.get(cls)
    print("| %s | %d | %.1f / %.1f / %.1f | %.1f / %.1f / %.1f | %d | %s |" % (
        cls, len(a), pct(a, .5), pct(a, .95), max(a), pct(p, .5), pct(p, .95), max(p),
        sum(1 for x, y in zip(a, p) if x > y and cls != "content"),
        "%.1f / %.1f / %.1f" % (pct(pl, .5), pct(pl, .95), max(pl)) if pl else "-"))
print("queries whose rows differ from the plain SQL: %d" % mismatch)
for line in res.stderr.splitlines():
    if line.startswith("catalogue taken"):
        print("names in memory (before the first query): " + line)
print("(content: search_content with snippets cut around the match, against the plain query "
      "with SQLite's snippet())")
