#pragma once
// Shared by the benchmarks that drive windows: percentiles, and a program environment of
// its own (application data and home in a temporary folder, Qt's offscreen platform unless
// another is asked for) so a run never touches the user's files.

#include "core/locations.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <algorithm>
#include <vector>

namespace corvane::bench {

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

// Call before the QApplication is made.
inline void isolate_program_env(const QString &dir)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("APPDATA", QFile::encodeName(dir + QStringLiteral("/appdata")));
    qputenv("HOME", QFile::encodeName(dir));
    reload_locations();
    QDir().mkpath(APPDATA_DIR());
}

} // namespace corvane::bench
