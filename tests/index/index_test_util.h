#pragma once
// Shared helpers of the index tests: a temporary folder, file trees and row look-ups.

#include "index/file_index.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace corvane::test {

inline std::string s(const QString &q) { return q.toStdString(); }

inline void touch(const QString &path, const QByteArray &content = "x", double mtime = 0)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << s(path);
    f.write(content);
    f.close();
    if (mtime > 0) {
        struct timespec t[2];
        t[0].tv_sec = t[1].tv_sec = time_t(mtime);
        t[0].tv_nsec = t[1].tv_nsec = 0;
        utimensat(AT_FDCWD, QFile::encodeName(path).constData(), t, 0);
    }
}

// Rows of `files` as (path, column) through a connection of our own.
inline std::string column_of(const QString &db, const QString &path, const char *column)
{
    SqliteDb conn(db.toStdString());
    SqliteStatement q = conn.prepare(std::string("SELECT ifnull(CAST(") + column +
                                     " AS TEXT), '<null>') FROM "
                                     "files WHERE path = ?1");
    const std::string p = s(path);
    q.bind(1, p);
    return q.step() ? q.str(0) : std::string("<no row>");
}

inline int64_t scalar(const QString &db, const char *sql)
{
    SqliteDb conn(db.toStdString());
    SqliteStatement q = conn.prepare(sql);
    return q.step() ? q.int64(0) : -1;
}

// Name parts built to trip the accelerated searches up: case, wildcards, a quote, and
// non-ASCII letters whose case folding differs between LIKE and the trigram index.
inline const std::vector<std::string> &tricky_words()
{
    static const std::vector<std::string> words = {
        "Plan",   "plan",    "PLAN",     "Section",  "Elev",        "Détail", "DÉTAIL",
        "Straße", "STRASSE", "ıstanbul", "Istanbul", "\u212Aelvin", "kelvin", "50%",
        "a_b",    "axb",     "Rev A",    "P01",      "C02",         "Tower",  "tower",
        "1234",   "12345",   "Façade",   "x",        "yy",          "\"q\"",  "zz_zz"};
    return words;
}

// "/r/<folder>/<folder>/<name>.<ext>" from those parts, with repeated names and suffixes.
inline std::string tricky_path(std::mt19937 &rng)
{
    static const std::vector<std::string> folders = {"Drawings",    "Docs", "Müll", "1234 - Tower",
                                                     "5678 - Mill", "a%b",  "x_y",  "ÉTAGE"};
    static const std::vector<std::string> exts = {"pdf", "PDF", "dwg", "txt", ""};
    const std::vector<std::string> &words = tricky_words();
    auto pick = [&](const std::vector<std::string> &v) {
        return v[rng() % v.size()];
    };
    std::string p = "/r/" + pick(folders) + "/" + pick(folders);
    std::string name = pick(words);
    const int extra = int(rng() % 3);
    for (int k = 0; k < extra; ++k)
        name += (rng() % 2 ? " " : "_") + pick(words);
    if (rng() % 4 == 0)
        name += "_" + std::to_string(rng() % 100);
    const std::string ext = pick(exts);
    return p + "/" + name + (ext.empty() ? "" : "." + ext);
}

// Keywords a user of a real tree types: scopes that match most rows or a folder's subtree,
// keywords across separators, short and non-ASCII ones, a backslash. The comparisons of the
// accelerated searches with the plain SQL and of the two stores both run them.
inline std::vector<std::string> typed_keywords()
{
    return {"usr",
            "/usr/share/doc/",
            "are/doc",
            "doc/rust-d",
            "html/r",
            "/",
            "é",
            "日本",
            "ção",
            "s/l",
            ".pdf",
            "pyc",
            "__pycache__/1",
            "a\\b",
            "Relat",
            "python3-doc/html/"};
}

} // namespace corvane::test
