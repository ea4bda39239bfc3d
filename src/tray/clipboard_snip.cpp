/*
 * Builds timestamped snip names, turns clipboard text into CR LF UTF-8 bytes, and writes a snip
 * into the Clipboard folder, creating that folder first.
 */
#include "tray/clipboard_snip.h"

#include "core/locations.h"
#include "platform/paths.h"

#include <QDir>

namespace corvane {

QString snip_file_name(const QString &prefix, const QDateTime &local_time, const QString &extension)
{
    return prefix + QLatin1Char('_') + local_time.toString(QStringLiteral("yyyyMMdd_HHmmss")) +
           extension;
}

QByteArray clip_text_bytes(const QString &text)
{
    QString normal = text;
    normal.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // The first pass folds CR LF to LF so this pass doubles nothing: "a\r\nb\n" becomes
    // "a\r\nb\r\n".
    normal.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return normal.toUtf8();
}

Created save_snip(const QString &name, const FileWriter &write)
{
    const QString folder = CLIPBOARD_DIR();
    if (!QDir().mkpath(folder))
        return {QString(), QStringLiteral("cannot create %1").arg(folder)};
    return safe_create_file(join_path(folder, name), write);
}

} // namespace corvane
