/*
 * Runs the external lnkinfo tool on a shortcut and turns its top-level "key: value" lines into a
 * map; lnkinfo_target then picks the target path out of that map.
 */
#include "common/lnkinfo.h"

#include <QProcess>

namespace corvane::test {

QMap<QString, QString> lnkinfo_fields(const QString &lnk_path)
{
    QProcess p;
    p.start(QStringLiteral("lnkinfo"), {lnk_path});
    // Taking longer than 10 s or exiting nonzero gives an empty map, so lnkinfo_target then
    // returns an empty string.
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return {};
    QMap<QString, QString> fields;
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        // Top-level fields carry one leading tab; nested ones more.
        if (!line.startsWith('\t') || line.startsWith(QLatin1String("\t\t")))
            continue;
        const qsizetype colon = line.indexOf(QLatin1String(": "));
        if (colon < 0)
            continue;
        const QString key = line.left(colon).trimmed();
        // The first line with a given key wins, and later top-level lines with the same key are
        // dropped.
        if (!fields.contains(key))
            fields.insert(key, line.mid(colon + 2));
    }
    return fields;
}

QString lnkinfo_target(const QString &lnk_path)
{
    const QMap<QString, QString> f = lnkinfo_fields(lnk_path);
    return f.contains(QStringLiteral("Local path")) ? f.value(QStringLiteral("Local path"))
                                                    : f.value(QStringLiteral("Network path"));
}

} // namespace corvane::test
