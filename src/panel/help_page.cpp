/*
 * Builds the help page on disk: fill_help_template substitutes the version and guide address into
 * the template text, and write_help_page reads the template, fills it, writes the result to a
 * temporary file beside help.html and then renames it into place. Every failure returns an empty
 * string and, when the caller passes an error pointer, a reason naming the path involved.
 */
#include "panel/help_page.h"

#include "core/locations.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvane {

QString HELP_TEMPLATE_PATH() { return BASE_DIR() + QStringLiteral("/help_template.html"); }

QString fill_help_template(const QString &page, const QString &version, const QString &url)
{
    QString out = page;
    // Escaping keeps characters such as < or & in the version or address from being read as
    // markup; each placeholder is replaced at every place it occurs.
    out.replace(QLatin1String("__VERSION__"), version.toHtmlEscaped());
    out.replace(QLatin1String("__HELP_URL__"), url.toHtmlEscaped());
    return out;
}

QString write_help_page(const QString &folder, const QString &template_path, const QString &version,
                        const QString &url, QString *error)
{
    // Every failure goes through this, so `error` may be null and each failing return gives an
    // empty path.
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return QString();
    };
    QFile source(template_path);
    if (!source.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read the help template %1: %2")
                        .arg(template_path, source.errorString()));
    const QByteArray html =
        fill_help_template(QString::fromUtf8(source.readAll()), version, url).toUtf8();

    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create %1").arg(folder));
    const QString dest = QDir(folder).filePath(QStringLiteral("help.html"));
    const QString temp = dest + QStringLiteral(".tmp");
    QFile out(temp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("cannot write %1: %2").arg(temp, out.errorString()));
    // A short write or a failed flush removes the temporary file; the error text is taken before
    // close so the message names the write failure.
    if (out.write(html) != html.size() || !out.flush()) {
        const QString why = out.errorString();
        out.close();
        QFile::remove(temp);
        return fail(QStringLiteral("cannot write %1: %2").arg(temp, why));
    }
    out.close();
    // The page is ours and regenerated each time: replacing the old one is the point.
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(dest).constData()) !=
        0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temp);
        return fail(QStringLiteral("cannot replace %1: %2").arg(dest, why));
    }
    return dest;
}

} // namespace corvane
