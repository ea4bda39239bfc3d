#!/usr/bin/env python3
"""Draws benchmark queries by class from the real names (and PDF texts) of an index database.

usage: real_queries.py DB PER_CLASS > LIST
Each line: class, operation, then the operation's fields (see index_bench_tool queries).
Classes: find-word (a word of a real name in Find), find-folder (a piece of a real folder
path across a separator), with-word (a word of a name in "with"), find+with, short (one or
two characters), non-ascii (accented and CJK pieces of real names), type+find, text (a
phrase of a stored PDF text in "with"), name (file-name search with a path filter) and
content (full-text search, ligature words among the terms) and year (file-name search with a
year, mostly the year most rows were created in, and no term or a short one).
Deterministic for a given database."""
import random, re, sqlite3, sys

db, per_class = sys.argv[1], int(sys.argv[2])
rng = random.Random(19)
con = sqlite3.connect("file:%s?mode=ro" % db, uri=True)
paths = [r[0] for r in con.execute("SELECT path FROM files ORDER BY rowid")]
# Creation years by the number of rows in each, most first: a tree made this year has most
# rows in one.
years = [r[0] for r in con.execute("SELECT CAST(strftime('%Y', created, 'unixepoch', "
                                   "'localtime') AS INTEGER) y FROM files WHERE created IS NOT "
                                   "NULL GROUP BY y ORDER BY count(*) DESC")]
texts = [r[0] for r in con.execute("SELECT text FROM content LIMIT 400")]
con.close()

def name_of(p):
    return p.rsplit("/", 1)[-1]

def words(s):
    return [w for w in re.split(r"[^\w]+", s) if len(w) >= 3]

def word():
    while True:
        ws = words(name_of(rng.choice(paths)))
        if ws:
            w = rng.choice(ws)
            return w[: rng.randint(3, min(10, len(w)))]

def folder_fragment():
    """A piece of a real folder path across one of its separators."""
    while True:
        p = rng.choice(paths)
        folder = p.rsplit("/", 1)[0]
        seps = [i for i, c in enumerate(folder) if c == "/" and 0 < i < len(folder) - 1]
        if not seps:
            continue
        i = rng.choice(seps)
        return folder[max(0, i - rng.randint(1, 12)): i + 1 + rng.randint(1, 14)]

def short():
    n = rng.choice([1, 2, 2])
    nm = name_of(rng.choice(paths))
    at = rng.randrange(max(1, len(nm) - n + 1))
    return nm[at: at + n]

non_ascii_names = [name_of(p) for p in paths if any(ord(c) > 127 for c in name_of(p))]

def non_ascii():
    choices = ["é", "ã", "ç", "ü", "Ä", "日本", "中文", "ő"]
    if non_ascii_names and rng.random() < 0.6:
        nm = rng.choice(non_ascii_names)
        idx = [i for i, c in enumerate(nm) if ord(c) > 127]
        i = rng.choice(idx)
        return nm[max(0, i - rng.randint(0, 2)): i + 1 + rng.randint(0, 3)]
    return rng.choice(choices)

def phrase():
    while True:
        ws = re.findall(r"[A-Za-z]{3,}", rng.choice(texts)) if texts else []
        if len(ws) > 3:
            i = rng.randrange(len(ws) - 1)
            return " ".join(ws[i: i + rng.choice([1, 2])])
        if not texts:
            return word()

# Words that typeset text often draws with ligatures (fi, fl, ff, ffi, ffl).
ligature_words = ["different", "efficient", "first", "file", "figure", "flow", "office",
                  "effect", "specific", "field", "define", "official", "affect", "offer"]

out = []
def add(cls, *fields):
    out.append("\t".join([cls] + list(fields)))

fixed = [("find+with", "", "are/doc", "python-3"), ("find-folder", "", "usr/share/doc/rust-doc", ""),
         ("non-ascii", "", "", "é"), ("find-word", "", "usr", "")]
for cls, t, k1, k2 in fixed:
    add(cls, "combined", t, k1, k2)
for _ in range(per_class):
    add("find-word", "combined", "", word(), "")
    add("find-folder", "combined", "", folder_fragment(), "")
    add("with-word", "combined", "", "", word())
    add("find+with", "combined", "", folder_fragment(), word())
    add("short", "combined", "", *( (short(), "") if rng.random() < 0.5 else ("", short()) ))
    add("non-ascii", "combined", "", *( (non_ascii(), "") if rng.random() < 0.5 else ("", non_ascii()) ))
    add("type+find", "combined", rng.choice(["pdf", "html", "txt", "gz", "png"]), folder_fragment(), "")
    add("text", "combined", "", rng.choice(["", folder_fragment()]), phrase())
    add("name", "name", word(), rng.choice(["", folder_fragment()]))
    # File-name search by year, no term or a short one, mostly the year most rows have.
    if years:
        add("year", "year", rng.choice(["", "", short()]),
            str(years[0] if rng.random() < 0.7 else rng.choice(years)))
    if texts:
        add("content", "content", rng.choice(ligature_words + [phrase(), phrase()]), "")
print("\n".join(out))
