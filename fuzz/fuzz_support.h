#pragma once
// What the fuzz targets share: a failed property aborts with its name (libFuzzer then keeps
// the input), and a private application-data folder for targets that go through files.

#include "core/locations.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace corvane::fuzz {

[[noreturn]] inline void fail(const char *target, const char *property)
{
    std::fprintf(stderr, "%s: property failed: %s\n", target, property);
    std::abort();
}

#define FUZZ_CHECK(target, cond)                                                                   \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::corvane::fuzz::fail(target, #cond);                                                  \
    } while (0)

// Points APPDATA and HOME into a fresh temporary folder once per process and gives the
// application-data folder, created.
inline QString private_appdata()
{
    static const QString dir = [] {
        QByteArray root = qgetenv("TMPDIR");
        if (root.isEmpty())
            root = "/tmp";
        root += "/corvane-fuzz-XXXXXX";
        if (!::mkdtemp(root.data()))
            std::abort();
        qputenv("APPDATA", root + "/appdata");
        qputenv("HOME", root + "/home");
        reload_locations();
        QDir().mkpath(APPDATA_DIR());
        return APPDATA_DIR();
    }();
    return dir;
}

inline void write_bytes(const QString &path, const uint8_t *data, size_t size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        std::abort();
}

} // namespace corvane::fuzz
