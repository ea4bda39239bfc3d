#include "platform/desktop.h"

#include "core/locations.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <mutex>

namespace corvane {

namespace {

// The program named by the Exec line of a .desktop file in the XDG data folders.
QString program_of_desktop_entry(const QString &desktop_id)
{
    QStringList dirs = qEnvironmentVariable("XDG_DATA_DIRS").split(':', Qt::SkipEmptyParts);
    if (dirs.isEmpty())
        dirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    dirs.prepend(locations().home + QStringLiteral("/.local/share"));
    for (const QString &d : dirs) {
        QFile f(d + QStringLiteral("/applications/") + desktop_id);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        while (!f.atEnd()) {
            const QString line = QString::fromUtf8(f.readLine()).trimmed();
            if (!line.startsWith(QLatin1String("Exec=")))
                continue;
            const QString first = QProcess::splitCommand(line.mid(5)).value(0);
            const QString exe = QStandardPaths::findExecutable(first);
            if (!exe.isEmpty())
                return exe;
        }
    }
    return QString();
}

LaunchCommand find_file_manager()
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QStringLiteral("inode/directory")});
    if (query.waitForFinished(3000) && query.exitCode() == 0) {
        const QString id = QString::fromUtf8(query.readAllStandardOutput()).trimmed();
        if (!id.isEmpty()) {
            const QString exe = program_of_desktop_entry(id);
            if (!exe.isEmpty())
                return {exe, {}};
        }
    }
    for (const char *name :
         {"nautilus", "dolphin", "nemo", "thunar", "caja", "pcmanfm-qt", "pcmanfm"}) {
        const QString exe = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!exe.isEmpty())
            return {exe, {}};
    }
    QString xdg_open = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (xdg_open.isEmpty())
        xdg_open = QStringLiteral("/usr/bin/xdg-open");
    return {xdg_open, {locations().home}};
}

} // namespace

LaunchCommand file_manager_command()
{
    static std::once_flag once;
    static LaunchCommand cmd;
    std::call_once(once, [] { cmd = find_file_manager(); });
    return cmd;
}

QString join_command_line(const QStringList &arguments)
{
    QStringList parts;
    for (const QString &a : arguments) {
        if (!a.isEmpty() && !a.contains(QLatin1Char(' ')) && !a.contains(QLatin1Char('"')) &&
            !a.contains(QLatin1Char('\t'))) {
            parts << a;
            continue;
        }
        QString q = a;
        q.replace(QLatin1Char('"'), QLatin1String("\\\""));
        parts << QLatin1Char('"') + q + QLatin1Char('"');
    }
    return parts.join(QLatin1Char(' '));
}

bool open_with_default_handler(const QString &path_or_url, QString *error)
{
    QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) {
        if (error)
            *error = QStringLiteral("xdg-open is not installed");
        return false;
    }
    // The path goes as one argument, never through a shell.
    QProcess process;
    process.setProgram(program);
    process.setArguments({path_or_url});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        if (error)
            *error = process.errorString();
        return false;
    }
    return true;
}

bool open_mail_link(const QString &mailto, QString *error)
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QStringLiteral("x-scheme-handler/mailto")});
    if (!query.waitForFinished(3000)) {
        if (error)
            *error = QStringLiteral("xdg-mime did not answer: %1").arg(query.errorString());
        return false;
    }
    if (query.exitCode() != 0 ||
        QString::fromUtf8(query.readAllStandardOutput()).trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("no e-mail program is set up for mailto: links");
        return false;
    }
    return open_with_default_handler(mailto, error);
}

} // namespace corvane
