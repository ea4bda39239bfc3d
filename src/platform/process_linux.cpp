/*
 * Linux answers to process and account questions, read from /proc, the environment and the
 * password database. Each function stands alone and keeps no state.
 */
#include "platform/process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <pwd.h>
#include <unistd.h>

namespace corvane {

// Empty when the link cannot be read, since symLinkTarget gives an empty string for anything that
// is not a link.
QString executable_path() { return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(); }

qint64 current_pid() { return qint64(::getpid()); }

QString account_user_name()
{
    // The first variable that is not blank after trimming wins, in this order; the password
    // database is asked only when all three are empty.
    for (const char *var : {"USERNAME", "USER", "LOGNAME"}) {
        const QString value = qEnvironmentVariable(var).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return account_name().trimmed();
}

QString home_folder()
{
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        home = QDir::homePath();
    // cleanPath drops a trailing slash and doubled separators, so "/home/u/" becomes "/home/u".
    return QDir::cleanPath(home);
}

QString account_name()
{
    struct passwd entry;
    struct passwd *found = nullptr;
    char buffer[4096];
    // Any failure, including an entry too large for the 4096-byte buffer, or a user id with no
    // entry, gives an empty name.
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return QString();
    return QString::fromLocal8Bit(found->pw_name);
}

std::optional<QString> process_image_name(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const QString dir = QStringLiteral("/proc/%1").arg(pid);
    QFile stat(dir + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "pid (comm) S ...": the state follows the last ')'.
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    // The command name may itself hold ')' or spaces, so the state is read two bytes after the
    // last ')'; state Z (zombie) or X (dead) counts as no live process.
    if (close < 0 || close + 2 >= line.size() || line[close + 2] == 'Z' || line[close + 2] == 'X')
        return std::nullopt;
    const qsizetype open = line.indexOf('(');
    QString name = QString::fromUtf8(line.mid(open + 1, close - open - 1));

    // The command name is cut to 15 characters; the program file's name is the whole one.
    QFile cmdline(dir + QStringLiteral("/cmdline"));
    if (cmdline.open(QIODevice::ReadOnly)) {
        // Only the first NUL-separated argument is used; when it is empty the command name stands
        // alone. Example: command "python3" with argv0 "/usr/bin/python3" gives "python3 python3".
        const QByteArray argv0 = cmdline.readAll().split('\0').value(0);
        if (!argv0.isEmpty())
            name += QLatin1Char(' ') + QFileInfo(QString::fromUtf8(argv0)).fileName();
    }
    return name;
}

} // namespace corvane
